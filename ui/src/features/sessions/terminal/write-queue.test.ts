import { describe, expect, it } from "vitest";
import { writeQueue } from "./write-queue";

// A widget that parses only when told to, answering each write's callback.
function slowWidget() {
  const parsing: { data: Uint8Array; done: () => void }[] = [];
  const written: number[] = [];
  let unparsed = 0;
  let mostUnparsed = 0;
  return {
    write: (data: Uint8Array, done: () => void) => {
      parsing.push({ data, done });
      unparsed += data.length;
      mostUnparsed = Math.max(mostUnparsed, unparsed);
    },
    parseOne() {
      const next = parsing.shift();
      if (!next) return false;
      unparsed -= next.data.length;
      written.push(...next.data);
      next.done();
      return true;
    },
    written,
    get unparsedPieces() {
      return parsing.length;
    },
    get mostUnparsed() {
      return mostUnparsed;
    },
  };
}

const piece = (first: number, length: number) => Uint8Array.from({ length }, (_, i) => (first + i) % 256);

describe("output on its way into the widget", () => {
  it.each([
    ["faster than the widget parses", 10],
    ["in pieces larger than the limit", 40],
  ])("arrives whole and in order, at most the limit (plus one piece) unparsed, %s", (_name, size) => {
    const widget = slowWidget();
    const push = writeQueue(widget.write, 32);
    const expected: number[] = [];
    for (let first = 0; first < 500; first += size) {
      const data = piece(first, size);
      expected.push(...data);
      push(data);
      if (first % 3 === 0) widget.parseOne();
    }
    while (widget.parseOne());
    expect(widget.written).toEqual(expected);
    expect(widget.mostUnparsed).toBeLessThan(32 + size);
  });

  it("passes output straight on while the widget keeps up", () => {
    const widget = slowWidget();
    const push = writeQueue(widget.write, 32);
    push(piece(0, 8));
    push(piece(8, 8));
    expect(widget.unparsedPieces).toBe(2);
    while (widget.parseOne());
    expect(widget.written).toEqual([...piece(0, 16)]);
  });

  it("tells each piece's sender once the widget has parsed that piece", () => {
    const widget = slowWidget();
    const push = writeQueue(widget.write, 16);
    const taken: number[] = [];
    for (const [i, size] of [10, 10, 10, 0].entries()) push(piece(i, size), () => taken.push(i));
    expect(taken).toEqual([3]);
    widget.parseOne();
    expect(taken).toEqual([3, 0]);
    while (widget.parseOne());
    expect(taken).toEqual([3, 0, 1, 2]);
  });
});
