// Which rows of a long column to draw, and where the view must scroll so
// that what the person reads stays put. Rows are measured once drawn; a row
// never drawn counts as the mean of the measured ones. Positions are in the
// column's own coordinates: row i spans offsets[i] to offsets[i + 1].

export interface Span {
  start: number;
  // One past the last row.
  end: number;
}

export type Piece = { kind: "gap"; height: number } | { kind: "row"; index: number };

// What the view held at the top of its viewport: a row and how far into it.
export interface Anchor {
  key: string;
  within: number;
}

export const FALLBACK_HEIGHT = 96;

export function meanHeight(heights: ReadonlyMap<string, number>): number {
  if (heights.size === 0) return FALLBACK_HEIGHT;
  let sum = 0;
  for (const height of heights.values()) sum += height;
  return sum / heights.size;
}

// Whether the items carry these keys, in this order.
export function sameKeys(items: readonly { key: string }[], keys: readonly string[]): boolean {
  if (items.length !== keys.length) return false;
  for (let i = items.length - 1; i >= 0; i--) if (items[i]!.key !== keys[i]) return false;
  return true;
}

// offsets.length is keys.length + 1; the last is the column's whole height.
export function layoutRows(keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number): number[] {
  const offsets = new Array<number>(keys.length + 1);
  offsets[0] = 0;
  return relayoutFrom(offsets, keys, heights, estimate, 0);
}

// The same layout, with the rows before `from` known to be as laid out in
// `offsets`: only the rows from there on are laid out again, in place. A
// reply growing in the last row then costs one row a frame, not thousands.
export function relayoutFrom(offsets: number[], keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number, from: number): number[] {
  let at = offsets[from]!;
  for (let i = from; i < keys.length; i++) {
    offsets[i] = at;
    at += heights.get(keys[i]!) ?? estimate;
  }
  offsets[keys.length] = at;
  return offsets;
}

// The first row whose bottom lies below `y` (the last row when none does).
export function rowAt(offsets: readonly number[], y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle + 1]! > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The rows that meet the viewport widened by `overscan` on both sides.
export function rowsToDraw(offsets: readonly number[], top: number, height: number, overscan: number): Span {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = rowAt(offsets, Math.max(0, top - overscan));
  let end = rowAt(offsets, top + height + overscan) + 1;
  if (end <= start) end = start + 1;
  return { start, end: Math.min(end, count) };
}

// The rows to draw now, given those drawn before: a drawn row stays while it
// lies within twice the overscan, so a reply growing at the end doesn't take
// a row off the top, and the column draws itself twice, at every frame.
export function keepDrawn(previous: Span, offsets: readonly number[], top: number, height: number, overscan: number): Span {
  const next = rowsToDraw(offsets, top, height, overscan);
  const count = offsets.length - 1;
  if (previous.end > count || previous.start >= previous.end) return next;
  const far = rowsToDraw(offsets, top, height, overscan * 2);
  return {
    start: previous.start < next.start && previous.start >= far.start ? previous.start : next.start,
    end: previous.end > next.end && previous.end <= far.end ? previous.end : next.end,
  };
}

// Whether every row of `inner` is in `outer`.
export const covers = (outer: Span, inner: Span) => inner.start >= outer.start && inner.end <= outer.end;

// The viewport's top when it rests at the column's end.
export const bottomOf = (offsets: readonly number[], height: number) => Math.max(0, offsets[offsets.length - 1]! - height);

// The span's rows plus any kept rows outside it (such as the one holding the
// focus), in order, with gaps of the height of the rows left out between them.
export function drawPlan(offsets: readonly number[], span: Span, kept: readonly number[] = []): Piece[] {
  const count = offsets.length - 1;
  const drawn = new Set<number>();
  for (let i = span.start; i < span.end; i++) drawn.add(i);
  for (const index of kept) if (index >= 0 && index < count) drawn.add(index);
  const order = [...drawn].sort((a, b) => a - b);
  const plan: Piece[] = [];
  let at = 0;
  for (const index of order) {
    if (offsets[index]! > at) plan.push({ kind: "gap", height: offsets[index]! - at });
    plan.push({ kind: "row", index });
    at = offsets[index + 1]!;
  }
  if (offsets[count]! > at) plan.push({ kind: "gap", height: offsets[count]! - at });
  return plan;
}

export function anchorAt(keys: readonly string[], offsets: readonly number[], top: number): Anchor | null {
  if (keys.length === 0) return null;
  const index = rowAt(offsets, top);
  return { key: keys[index]!, within: top - offsets[index]! };
}

// Where the viewport's top goes so that the anchor's row shows as it did:
// null when that row is gone.
export function topForAnchor(anchor: Anchor, keys: readonly string[], offsets: readonly number[]): number | null {
  const index = keys.indexOf(anchor.key);
  return index < 0 ? null : offsets[index]! + anchor.within;
}

// Whether two plans put the same rows behind the same gaps (to half a pixel).
export function samePlan(a: readonly Piece[], b: readonly Piece[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((piece, i) => {
    const other = b[i]!;
    if (piece.kind === "row") return other.kind === "row" && other.index === piece.index;
    return other.kind === "gap" && Math.abs(other.height - piece.height) <= 0.5;
  });
}
