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

export function keepUnchanged<T extends { key: string }>(previous: readonly T[], next: readonly T[]): T[] {
  // Items mostly stay where they were; the map is for when they moved.
  let held: Map<string, T> | null = null;
  return next.map((item, i) => {
    let old = previous[i];
    if (old?.key !== item.key) old = (held ??= new Map(previous.map((kept) => [kept.key, kept]))).get(item.key);
    return old && sameValue(old, item) ? old : item;
  });
}
