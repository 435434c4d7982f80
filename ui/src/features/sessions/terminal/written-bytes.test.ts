import { describe, expect, it } from "vitest";
import { addToChecksum, checksumValue, CHECKSUM_START } from "./written-bytes";

const bytes = new TextEncoder().encode("line 00000001\r\nline 00000002\r\nline 00000003\r\n");
const whole = checksumValue(addToChecksum(CHECKSUM_START, bytes));

describe("the running checksum of written bytes", () => {
  it("is FNV-1a's step over little-endian words, the short tail zero-padded", () => {
    const word = (hash: number, w: number) => Math.imul(hash ^ w, 0x01000193) >>> 0;
    // "abcde": one word 0x64636261, then "e" alone.
    const abcde = new TextEncoder().encode("abcde");
    expect(checksumValue(addToChecksum(CHECKSUM_START, abcde))).toBe(word(word(0x811c9dc5, 0x64636261), 0x65));
    expect(checksumValue(CHECKSUM_START)).toBe(0x811c9dc5);
  });

  it.each([
    ["two pieces", [7]],
    ["pieces shorter than a word", [1, 2, 3, 5, 6, 9, 10, 11]],
    ["pieces at unaligned offsets", [3, 17, 30]],
    ["an empty piece", [0, 0, 4]],
  ])("is the same in one piece or in %s", (_name, cuts) => {
    let sum = CHECKSUM_START;
    let from = 0;
    for (const cut of [...cuts, bytes.length]) {
      sum = addToChecksum(sum, bytes.subarray(from, cut));
      from = cut;
    }
    expect(checksumValue(sum)).toBe(whole);
  });

  it("tells apart bytes that differ or are moved", () => {
    const changed = bytes.slice();
    changed[20] = 0x39;
    const swapped = bytes.slice();
    [swapped[3], swapped[4]] = [swapped[4]!, swapped[3]!];
    for (const other of [changed, swapped, bytes.subarray(1)]) expect(checksumValue(addToChecksum(CHECKSUM_START, other))).not.toBe(whole);
  });
});
