import { describe, expect, it } from "vitest";
import { cellFromMeasure, columnsFor, draggedPaneWidth, paneWidthOf, shownPaneWidth, terminalSize } from "./geometry";

const cell = { width: 7.5, height: 15 };

describe("terminal size", () => {
  it.each([
    // Beside the columns, the widget's 14 px scroll bar: (800 - 32 - 14) / 7.5.
    ["an ordinary area", 800, 600, { cols: 100, rows: 38 }],
    ["a tiny area keeps the least size", 100, 50, { cols: 20, rows: 8 }],
    ["an area without size", 0, 0, { cols: 100, rows: 30 }],
  ])("%s", (_, width, height, size) => {
    expect(terminalSize(width, height, cell)).toEqual(size);
  });

  it.each([
    ["fifty characters and the font's box", [400, 16, 1], { width: 8, height: 19 }],
    ["a box in device pixels, rows cut to whole ones", [400, 15.2, 2], { width: 8, height: 18.5 }],
    ["fifty characters without a box", [400, null, 1], { width: 8, height: 15 }],
    ["nothing measured: 7.5 x 15", [null, 16, 1], { width: 7.5, height: 15 }],
  ] as const)("measures a cell from %s", (_, [widthOf50, fontHeight, ratio], cell) => {
    expect(cellFromMeasure(widthOf50, fontHeight, ratio)).toEqual(cell);
  });
});

describe("the divider", () => {
  it.each([
    ["a wide stored width in a 1,200 px body", 2000, 1200, false, 779],
    ["a wide stored width in a 700 px body", 2000, 700, false, 360],
    ["the default in a roomy body", null, 1600, false, 620],
    ["the default in a 900 px body", null, 900, false, 479],
    ["a stored width below the least", 100, 1600, false, 360],
    ["the default beside an empty panel", null, 1600, true, 1179],
    ["the default beside an empty panel in a 700 px body", null, 700, true, 360],
    ["a stored width beside an empty panel", 700, 1600, true, 700],
  ] as const)("shows %s", (_, stored, body, panelEmpty, shown) => {
    expect(shownPaneWidth(stored, body, panelEmpty)).toBe(shown);
  });

  it.each([
    ["a dragged width", "700", 700],
    ["the 620 an earlier double-click stored as its reset", "620", null],
    ["nothing stored", null, null],
    ["text that is no width", "wide", null],
    ["no width at all", "0", null],
  ] as const)("reads %s", (_, text, width) => {
    expect(paneWidthOf(text)).toBe(width);
  });

  // 80 columns: 32 + 14 + 600 + 3.75 = 649.75; 120 columns: 32 + 14 + 900 + 3.75 = 949.75.
  it.each([
    ["near 80 columns snaps", 640, 649.75],
    ["just past 80 columns snaps", 661, 649.75],
    ["beyond the reach stays", 662, 662],
    ["near 120 columns snaps", 955, 949.75],
    ["under the least width", 200, 360],
    ["past the panel’s share", 1500, 1179],
  ])("a drag %s", (_, pointer, width) => {
    expect(draggedPaneWidth(pointer, 1600, cell)).toBe(width);
  });

  // The label and the terminal agree, and a snapped pane, stored rounded,
  // gives its terminal exactly the columns it snapped to.
  it.each([
    [7.5, 80],
    [7.5, 120],
    [8.4, 80],
    [6.25, 120],
  ])("a pane snapped with %s px cells holds %s columns", (width, cols) => {
    const cellOf = { width, height: 15 };
    const snapped = draggedPaneWidth(32 + 14 + cols * width, 1600, cellOf);
    expect(columnsFor(snapped, cellOf)).toBe(cols);
    expect(terminalSize(Math.round(snapped), 600, cellOf).cols).toBe(cols);
  });
});
