// Typeahead over a list of labels: characters typed within a second of each
// other build one search; repeating one letter cycles through its items.
export const TYPEAHEAD_RESET_MS = 1000;

export interface TypeaheadBuffer {
  text: string;
  at: number;
}

export function typeaheadMatch(
  buffer: TypeaheadBuffer,
  char: string,
  now: number,
  labels: readonly (string | undefined)[], // undefined: not a candidate (disabled, clear item)
  highlighted: number,
): number {
  buffer.text = now - buffer.at > TYPEAHEAD_RESET_MS ? char : buffer.text + char;
  buffer.at = now;
  const lower = buffer.text.toLowerCase();
  const sameLetter = [...lower].every((c) => c === lower[0]);
  const search = sameLetter ? lower[0]! : lower;
  const start = sameLetter || highlighted < 0 ? highlighted + 1 : highlighted;
  const n = labels.length;
  for (let k = 0; k < n; k++) {
    const i = (((start + k) % n) + n) % n;
    const label = labels[i];
    if (label !== undefined && label.toLowerCase().startsWith(search)) return i;
  }
  return -1;
}

export const isTypeaheadKey = (event: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean }) =>
  event.key.length === 1 && event.key !== " " && !event.metaKey && !event.ctrlKey && !event.altKey;
