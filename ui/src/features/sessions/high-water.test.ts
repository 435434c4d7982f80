import { describe, expect, it } from "vitest";
import { pastMark } from "./high-water";

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (data: Uint8Array | null) => (data === null ? null : new TextDecoder().decode(data));

describe("writing live output past the scrollback's end", () => {
  // The scrollback ended at offset 10.
  it.each([
    ["wholly before the end", 4, "abcdef", null],
    ["ending exactly at the end", 6, "abcd", null],
    ["across the end", 8, "abcdef", "cdef"],
    ["starting at the end", 10, "abc", "abc"],
    ["after the end", 12, "abc", "abc"],
  ])("a chunk %s", (_, at, data, written) => {
    expect(text(pastMark({ at, data: bytes(data) }, 10))).toBe(written);
  });

  it("writes everything once the mark is 0 after a failed attach", () => {
    expect(text(pastMark({ at: 0, data: bytes("all") }, 0))).toBe("all");
  });
});
