import { describe, expect, it } from "vitest";
import { ReusedBuffers } from "./reused-buffers";

describe("reused buffers", () => {
  it("hands a given-back buffer out again, never one still held", () => {
    const buffers = new ReusedBuffers();
    const first = buffers.take(100);
    const second = buffers.take(100);
    expect(second.buffer).not.toBe(first.buffer);
    buffers.give(first);
    buffers.give(first);
    const third = buffers.take(50);
    expect(third.buffer).toBe(first.buffer);
    expect(buffers.take(50).buffer).not.toBe(first.buffer);
  });

  it.each([
    ["smaller than every kept buffer", 10, 0],
    ["between the kept sizes", 100 * 1024, 1],
    ["larger than every kept buffer", 1024 * 1024, -1],
  ])("takes the smallest kept buffer that fits a piece %s", (_name, length, index) => {
    const buffers = new ReusedBuffers();
    const kept = [buffers.take(1000), buffers.take(200 * 1024)];
    for (const view of kept) buffers.give(view);
    const taken = buffers.take(length);
    expect(taken.length).toBe(length);
    if (index < 0) expect(kept.map((view) => view.buffer)).not.toContain(taken.buffer);
    else expect(taken.buffer).toBe(kept[index]!.buffer);
  });

  it("keeps at most its number of buffers, dropping the smallest", () => {
    const buffers = new ReusedBuffers(2);
    const views = [buffers.take(300 * 1024), buffers.take(10), buffers.take(100 * 1024)];
    for (const view of views) buffers.give(view);
    expect(buffers.take(10).buffer).toBe(views[2]!.buffer);
    expect(buffers.take(10).buffer).toBe(views[0]!.buffer);
    expect(buffers.take(10).buffer).not.toBe(views[1]!.buffer);
  });
});
