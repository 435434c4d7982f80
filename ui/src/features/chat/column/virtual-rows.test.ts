import { describe, expect, it } from "vitest";
import { anchorAt, bottomOf, drawPlan, keepDrawn, layoutRows, meanHeight, relayoutFrom, rowsToDraw, sameKeys, samePlan, topForAnchor } from "./virtual-rows";

const keys = (n: number) => Array.from({ length: n }, (_, i) => `e${i}`);
const measured = (pairs: [string, number][]) => new Map(pairs);

describe("row layout", () => {
  it("places measured rows at their height and the rest at the estimate", () => {
    const heights = measured([
      ["e0", 40],
      ["e2", 200],
    ]);
    expect(meanHeight(heights)).toBe(120);
    expect(layoutRows(keys(4), heights, 120)).toEqual([0, 40, 160, 360, 480]);
    expect(layoutRows([], heights, 120)).toEqual([0]);
  });

  // 100 rows of 50 px: 5,000 px in all.
  const even = layoutRows(keys(100), new Map(), 50);
  it.each([
    ["the top of the column (the row starting at its bottom edge too)", 0, 600, 0, { start: 0, end: 13 }],
    ["the middle, widened by the overscan", 2000, 600, 500, { start: 30, end: 63 }],
    ["a viewport top inside a row draws that row", 2025, 600, 0, { start: 40, end: 53 }],
    ["the end, from the column's bottom", bottomOf(even, 600), 600, 0, { start: 88, end: 100 }],
    ["past the end keeps the last row", 9000, 600, 0, { start: 99, end: 100 }],
  ])("rows to draw at %s", (_name, top, height, overscan, span) => {
    expect(rowsToDraw(even, top, height, overscan)).toEqual(span);
  });

  // A reply growing in the last row moves the view's top down at every
  // frame: the rows drawn above stay until they lie beyond twice the overscan.
  it("keeps drawn rows while the last one grows", () => {
    const heights = new Map<string, number>();
    let span = rowsToDraw(even, bottomOf(even, 600), 600, 500);
    expect(span).toEqual({ start: 78, end: 100 });
    const starts: number[] = [];
    for (let grown = 50; grown <= 1000; grown += 50) {
      heights.set("e99", 50 + grown);
      const offsets = layoutRows(keys(100), heights, 50);
      span = keepDrawn(span, offsets, bottomOf(offsets, 600), 600, 500);
      starts.push(span.start);
    }
    // rowsToDraw alone would take a row off the top at every step.
    expect(new Set(starts).size).toBeLessThan(starts.length / 2);
    const last = layoutRows(keys(100), heights, 50);
    const far = rowsToDraw(last, bottomOf(last, 600), 600, 1000);
    expect(span.start).toBeGreaterThanOrEqual(far.start);
    expect(span.end).toBe(100);
    // A jump elsewhere draws only what is near the new place.
    expect(keepDrawn(span, even, 0, 600, 500)).toEqual(rowsToDraw(even, 0, 600, 500));
    // Rows that are gone are not kept.
    expect(keepDrawn({ start: 90, end: 120 }, even, 0, 600, 500)).toEqual(rowsToDraw(even, 0, 600, 500));
  });

  it("draws nothing of an empty column", () => {
    expect(rowsToDraw([0], 0, 600, 1000)).toEqual({ start: 0, end: 0 });
    expect(drawPlan([0], { start: 0, end: 0 })).toEqual([]);
  });
});

describe("laying out again from a row", () => {
  it.each([
    ["the last row grew", 99, [["e99", 400]]],
    ["a row in the middle and one below it changed", 40, [["e40", 10], ["e70", 300]]],
    ["from the first row", 0, [["e0", 1]]],
  ] as [string, number, [string, number][]][])("gives the layout made whole when %s", (_name, from, changes) => {
    const names = keys(100);
    const heights = measured([["e3", 70], ["e40", 20]]);
    const offsets = layoutRows(names, heights, 50);
    for (const [key, height] of changes) heights.set(key, height);
    expect(relayoutFrom(offsets, names, heights, 50, from)).toEqual(layoutRows(names, heights, 50));
  });

  it("tells whether items carry the same keys in the same order", () => {
    const items = keys(3).map((key) => ({ key }));
    expect(sameKeys(items, keys(3))).toBe(true);
    expect(sameKeys(items, ["e0", "e2", "e1"])).toBe(false);
    expect(sameKeys(items, keys(4))).toBe(false);
    expect(sameKeys([], [])).toBe(true);
  });
});

describe("draw plan", () => {
  const offsets = layoutRows(keys(10), new Map(), 10);
  it.each([
    ["gaps stand for the rows left out on both sides", { start: 3, end: 5 }, [], [{ kind: "gap", height: 30 }, { kind: "row", index: 3 }, { kind: "row", index: 4 }, { kind: "gap", height: 50 }]],
    [
      "a kept row far above (the focused one) is drawn in its place",
      { start: 6, end: 8 },
      [1, -1],
      [{ kind: "gap", height: 10 }, { kind: "row", index: 1 }, { kind: "gap", height: 40 }, { kind: "row", index: 6 }, { kind: "row", index: 7 }, { kind: "gap", height: 20 }],
    ],
    ["a kept row inside the span is drawn once", { start: 0, end: 10 }, [4], Array.from({ length: 10 }, (_, index) => ({ kind: "row", index }))],
  ])("%s", (_name, span, kept, plan) => {
    expect(drawPlan(offsets, span, kept)).toEqual(plan);
  });

  it("tells a plan that changes only where the rows stand from one that moves or swaps them", () => {
    const plan = drawPlan(offsets, { start: 3, end: 5 });
    expect(samePlan(plan, drawPlan(layoutRows(keys(10), measured([["e4", 200]]), 10), { start: 3, end: 5 }))).toBe(true);
    expect(samePlan(plan, drawPlan(layoutRows(keys(10), measured([["e1", 200]]), 10), { start: 3, end: 5 }))).toBe(false);
    expect(samePlan(plan, drawPlan(offsets, { start: 3, end: 6 }))).toBe(false);
  });
});

describe("anchoring", () => {
  it("keeps the row at the viewport's top in place when rows above it are measured or change", () => {
    const names = keys(10);
    const before = layoutRows(names, new Map(), 100);
    // Reading from 30 px into row 4.
    const anchor = anchorAt(names, before, 430)!;
    expect(anchor).toEqual({ key: "e4", within: 30 });
    // Rows 0 and 2 turn out 40 and 300 px high: row 4 now starts at 540.
    const after = layoutRows(names, measured([["e0", 40], ["e2", 300]]), 100);
    expect(topForAnchor(anchor, names, after)).toBe(570);
    // A row below the anchor changing moves nothing.
    expect(topForAnchor(anchor, names, layoutRows(names, measured([["e7", 900]]), 100))).toBe(430);
  });

  it("keeps its place when rows are added at the end or before it, and gives up when its row is gone", () => {
    const anchor = { key: "e2", within: 5 };
    expect(topForAnchor(anchor, [...keys(3), "n1"], layoutRows([...keys(3), "n1"], new Map(), 50))).toBe(105);
    expect(topForAnchor(anchor, ["n0", ...keys(3)], layoutRows(["n0", ...keys(3)], new Map(), 50))).toBe(155);
    expect(topForAnchor(anchor, ["e0", "e1"], layoutRows(["e0", "e1"], new Map(), 50))).toBeNull();
    expect(anchorAt([], [0], 0)).toBeNull();
  });
});
