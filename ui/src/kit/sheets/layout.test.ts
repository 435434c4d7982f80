import { describe, expect, it } from "vitest";
import { descendants, panelWidth, settleSheet, unfoldedPanels } from "./layout";

describe("side-sheet widths", () => {
  it("widens by step within the window", () => {
    expect([0, 1, 2].map((step) => panelWidth(440, step as 0 | 1 | 2, 1, 1440))).toEqual([440, 720, 1408]);
    expect(panelWidth(440, 1, 1, 700)).toBe(668);
    expect(panelWidth(440, 2, 3, 1440)).toBe(1304);
    expect(panelWidth(440, 2, 20, 1000)).toBe(440);
  });

  it.each([
    ["three of 460 in 1000 px: only the top", [460, 460, 460], 1000, [2]],
    ["an older narrower panel unfolds while the middle one is a strip", [300, 600, 460], 1000, [0, 2]],
    ["everything fits", [440, 440], 1440, [0, 1]],
    ["a top wider than the window still shows", [1200], 800, [0]],
    ["nothing", [], 1000, []],
  ])("%s", (_, widths, window, open) => {
    expect([...unfoldedPanels(widths as number[], window as number)].sort()).toEqual(open);
  });

  // A reserve of 252 px, the workspace's sidebar, in a 1200 px window.
  it.each([
    ["two side by side still fit", [460, 440], [0, 1]],
    ["three step back to the top one and two strips", [800, 520, 460], [2]],
    ["an older narrow one stays beside the top", [380, 520, 460], [0, 2]],
    ["the top alone may take the whole window", [1168], [0]],
  ])("with the sidebar kept: %s", (_, widths, open) => {
    expect([...unfoldedPanels(widths, 1200, 252)].sort()).toEqual(open);
  });
});

describe("dragging the bottom sheet", () => {
  it.each([
    [752, 40, 0.8, "close"],
    [752, 400, 0, "close"],
    [480, -200, 0, "large"],
    [480, -10, -0.7, "large"],
    [752, 200, 0.1, "medium"],
  ])("from %i moved %i at %f settles %s", (start, moved, velocity, outcome) => {
    expect(settleSheet(start, moved, velocity, 800)).toBe(outcome);
  });
});

describe("closing a panel with what was opened from it", () => {
  it("takes children and grandchildren, not a later panel opened from elsewhere", () => {
    const entries = [{ id: "a" }, { id: "b", parentId: "a" }, { id: "c", parentId: "b" }, { id: "d", parentId: "a" }, { id: "e" }];
    expect([...descendants(entries, "b")]).toEqual(["b", "c"]);
    expect([...descendants(entries, "a")]).toEqual(["a", "b", "c", "d"]);
  });
});
