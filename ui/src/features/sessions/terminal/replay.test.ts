import { describe, expect, it } from "vitest";
import { replayPieces } from "./replay";

const bytes = (text: string) => new TextEncoder().encode(text);
const shown = (pieces: ReturnType<typeof replayPieces>) => pieces.map((piece) => [piece.size ? `${piece.size.cols}x${piece.size.rows}` : "-", new TextDecoder().decode(piece.data)]);

describe("replayPieces", () => {
  it.each([
    ["no sizes: one piece at whatever size", "abcdef", undefined, [["-", "abcdef"]]],
    ["one size from the start", "abcdef", [{ at: 0, cols: 100, rows: 30 }], [["100x30", "abcdef"]]],
    [
      "cut where the size changed",
      "abcdef",
      [
        { at: 0, cols: 100, rows: 30 },
        { at: 2, cols: 60, rows: 20 },
        { at: 6, cols: 80, rows: 24 },
      ],
      [
        ["100x30", "ab"],
        ["60x20", "cdef"],
        ["80x24", ""],
      ],
    ],
    [
      "output before the first size, and sizes that don't fit the bytes, are written as they come",
      "abcdef",
      [
        { at: 3, cols: 70, rows: 22 },
        { at: 99, cols: 10, rows: 10 },
        { at: 4, cols: 0, rows: 10 },
      ],
      [
        ["-", "abc"],
        ["70x22", "def"],
      ],
    ],
    ["nothing saved", "", [{ at: 0, cols: 100, rows: 30 }], [["100x30", ""]]],
  ])("%s", (_, text, sizes, expected) => {
    expect(shown(replayPieces(bytes(text), sizes))).toEqual(expected);
  });
});
