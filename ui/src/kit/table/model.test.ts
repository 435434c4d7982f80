import { describe, expect, it } from "vitest";
import { columnSpecs, currentCursor, dropWhenFit, effectiveWidths, firstPage, nextPage, nextSort, previousPage, readStored, sortRows, tilesShown } from "./model";

const specs = columnSpecs([
  { id: "name", meta: { kind: "title", fill: true, min: 200, sortable: true } },
  { id: "status", meta: { kind: "badge", width: 148, min: 96, sortable: true } },
  { id: "updated", meta: { kind: "date", width: 132, min: 104, sortable: true } },
  { id: "menu", meta: { kind: "action" } },
]);

describe("stored table record", () => {
  it("ignores a foreign version whole and bad widths alone", () => {
    expect(readStored({ v: 2, widths: { status: 200 } }, specs, true)).toEqual({});
    expect(readStored({ v: 1, widths: "wide", sort: { id: "updated", desc: true } }, specs, true)).toEqual({ sort: { id: "updated", desc: true } });
  });
  it("keeps widths of columns that have their own, clamped; and sorts only sortable tables", () => {
    expect(readStored({ v: 1, widths: { name: 500, status: 2000, updated: 10, menu: 90, gone: 100 } }, specs, false)).toEqual({ widths: { name: 500, status: 960 } });
    expect(readStored({ v: 1, sort: { id: "status", desc: false } }, specs, false)).toEqual({});
  });
});

describe("widths", () => {
  it("lets the fill column take the rest until widths are stored, then the last column does", () => {
    expect(effectiveWidths(specs, undefined)).toEqual([undefined, 148, 132, 44]);
    expect(effectiveWidths(specs, { name: 300 })).toEqual([300, 148, undefined, 44]);
  });
  it("drops stored widths once every column is back within 1 px of its fit", () => {
    expect(dropWhenFit(specs, { name: 520, status: 149 }, 844)).toBeUndefined();
    expect(dropWhenFit(specs, { name: 520, status: 180 }, 844)).toEqual({ name: 520, status: 180 });
  });
});

describe("sorting", () => {
  const [name, , updated] = specs;
  it("cycles a text column A to Z, Z to A, default", () => {
    expect(nextSort(name!, undefined, undefined)).toEqual({ id: "name", desc: false });
    expect(nextSort(name!, { id: "name", desc: false }, undefined)).toEqual({ id: "name", desc: true });
    expect(nextSort(name!, { id: "name", desc: true }, undefined)).toBeUndefined();
  });
  it("turns a default descending column ascending, then back to the default", () => {
    const fallback = { id: "updated", desc: true };
    expect(nextSort(updated!, undefined, fallback)).toEqual({ id: "updated", desc: false });
    expect(nextSort(updated!, { id: "updated", desc: false }, fallback)).toBeUndefined();
  });
  it("puts empty keys last both ways and compares numbers inside text", () => {
    const rows = ["item 10", "", "item 9", "Alpha"].map((k) => ({ k }));
    expect(sortRows(rows, (r) => r.k, false).map((r) => r.k)).toEqual(["Alpha", "item 9", "item 10", ""]);
    expect(sortRows(rows, (r) => r.k, true).map((r) => r.k)).toEqual(["item 10", "item 9", "Alpha", ""]);
    expect(sortRows(["ok", "bad", "neutral"], (r) => r, false, "badge")).toEqual(["bad", "ok", "neutral"]);
  });
});

describe("cursor stacks", () => {
  it("goes forward by the answer's cursor and back by the stored one, forgetting later pages", () => {
    let stack = nextPage(nextPage(firstPage(), "c1"), "c2");
    expect([stack.page, currentCursor(stack)]).toEqual([2, "c2"]);
    stack = previousPage(previousPage(stack));
    expect([stack.page, currentCursor(stack)]).toEqual([0, null]);
    stack = nextPage(stack, "other");
    expect(stack.cursors).toEqual([null, "other"]);
    expect(nextPage(stack, null)).toBe(stack);
  });
});

describe("a row's tiles", () => {
  it.each([
    [4, ["a", "b", "c", "d"], []],
    [6, ["a", "b", "c"], ["d", "e", "f"]],
    [5, ["a", "b", "c"], ["d", "e"]],
  ])("%i tiles", (count, shown, hidden) => {
    expect(tilesShown(["a", "b", "c", "d", "e", "f"].slice(0, count))).toEqual({ shown, hidden });
  });
});
