import { describe, expect, it } from "vitest";
import { FNV_OFFSET, fnv1a } from "./written-bytes";

describe("the running checksum of written bytes", () => {
  it("is FNV-1a over the bytes, the same in one piece or many", () => {
    const bytes = new TextEncoder().encode("line 00000001\r\nline 00000002\r\n");
    // FNV-1a 32 of "a" is e40c292c.
    expect(fnv1a(FNV_OFFSET, new TextEncoder().encode("a")).toString(16)).toBe("e40c292c");
    expect(fnv1a(fnv1a(FNV_OFFSET, bytes.subarray(0, 7)), bytes.subarray(7))).toBe(fnv1a(FNV_OFFSET, bytes));
  });
});
