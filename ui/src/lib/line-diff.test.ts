import { describe, expect, it } from "vitest";
import { DIFF_CELL_CAP, diffLines, foldUnchanged, type DiffLine } from "./line-diff";

const show = (lines: DiffLine[]) => lines.map((line) => `${{ same: " ", removed: "-", added: "+" }[line.kind]}${line.text}`);
const numbered = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => `${prefix}${i}`);

describe("line diff", () => {
  it.each([
    ["equal texts", "a\nb", "a\nb", [" a", " b"]],
    ["from nothing", "", "a\nb", ["+a", "+b"]],
    ["to nothing", "a", "", ["-a"]],
    ["a changed middle line keeps its neighbours", "a\nb\nc", "a\nx\nc", [" a", "-b", "+x", " c"]],
    ["a line moved down", "a\nb\nc", "b\nc\na", ["-a", " b", " c", "+a"]],
    ["ties prefer the removal", "x\ny", "y\nx", ["-x", " y", "+x"]],
    ["an inserted line among repeats", "k\nk", "k\nn\nk", [" k", "+n", " k"]],
    ["a final line feed ends the last line", "a\nb\n", "a\nb", [" a", " b"]],
    ["a created file ending in a line feed", "", "a\n", ["+a"]],
    ["a kept empty last line", "a\n\n", "a\n", [" a", "-"]],
  ])("%s", (_, before, after, expected) => {
    expect(show(diffLines(before, after))).toEqual(expected);
  });

  it("compares a middle of exactly the cell cap line by line, and one cell more as all removed then all added", () => {
    // Middles of 500 × 500 and 500 × 501 lines sharing the line "common".
    const text = (middle: string[]) => ["head", ...middle, "tail"].join("\n");
    const old = text(["common", ...numbered(499, "o")]);
    const kept = (fresh: string) => diffLines(old, fresh).filter((line) => line.kind === "same").map((line) => line.text);
    expect(500 * 500).toBe(DIFF_CELL_CAP);
    expect(kept(text([...numbered(499, "n"), "common"]))).toEqual(["head", "common", "tail"]);
    const over = diffLines(old, text([...numbered(500, "n"), "common"]));
    expect(over.map((line) => line.kind)).toEqual(["same", ...Array(500).fill("removed"), ...Array(501).fill("added"), "same"]);
  });
});

describe("folding unchanged lines", () => {
  const rows = (before: string[], after: string[]) =>
    foldUnchanged(diffLines(before.join("\n"), after.join("\n"))).map((row) => (row.kind === "fold" ? `… ${row.lines.length}` : show([row.line])[0]));

  it("keeps two lines around a change and folds longer runs beyond them", () => {
    const same = numbered(10, "s");
    expect(rows([...same, "old", ...same], [...same, "new", ...same])).toEqual(["… 8", " s8", " s9", "-old", "+new", " s0", " s1", "… 8"]);
  });

  it("leaves runs of three or fewer lines open", () => {
    const same = numbered(5, "s");
    expect(rows([...same, "old"], [...same, "new"])).toEqual([" s0", " s1", " s2", " s3", " s4", "-old", "+new"]);
  });

  it("keeps a short gap between two changes open", () => {
    const gap = numbered(6, "g");
    expect(rows(["a", ...gap, "b"], ["A", ...gap, "B"])).toEqual(["-a", "+A", " g0", " g1", " g2", " g3", " g4", " g5", "-b", "+B"]);
  });
});
