// Items are laid out again at every frame of a streamed reply; keeping the
// previous object wherever nothing changed lets the column skip drawing
// them again, so a streamed delta redraws only the turn it lands in.

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => sameValue(item, b[i]));
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

// The items of `next` before `from` are taken as they are: a streamed frame
// changes only the live turn at the end, and a pass over thousands of items
// at every frame is work that grows with the conversation.
export function keepUnchanged<T extends { key: string }>(previous: readonly T[], next: readonly T[], from = 0): T[] {
  // Items mostly stay where they were; the map is for when they moved. An
  // item past the previous end is new unless items were seen moving: a turn
  // starting adds one item, and a map of the whole conversation was built
  // for it in the frame that does the most.
  let held: Map<string, T> | null = null;
  const kept = next.slice();
  for (let i = from; i < kept.length; i++) {
    const item = kept[i]!;
    let old = previous[i];
    if (old?.key !== item.key) old = i < previous.length || held ? (held ??= new Map(previous.map((one) => [one.key, one]))).get(item.key) : undefined;
    if (old && sameValue(old, item)) kept[i] = old;
  }
  return kept;
}
