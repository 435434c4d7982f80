// Where the product's names, other products and citation markers stand in a
// saved answer, in any language and script. Names are matched on the
// compatibility-normalised text, then mapped back to whole user-perceived
// characters of the answer, so the pieces joined give the answer unchanged.
import { addressHost } from "../../kit/scores/address";

export type PieceKind = "self" | "other" | "cite" | "text";

export interface Piece {
  kind: PieceKind;
  text: string;
}

export interface NamePattern {
  source: string;
  flags: "giu" | "gu";
}

const SEPARATORS = /(?:\s|[-\u2010\u2011])+/u;
const OPTIONAL_SEPARATOR = "(?:\\s+|[\\-\\u2010\\u2011])?";
const REQUIRED_SEPARATOR = "(?:\\s+|[\\-\\u2010\\u2011])";
const CAMEL_EDGE = /(?<=\p{Ll})(?=\p{Lu})/u;
const NOT_LETTER_OR_MARK = /[^\p{L}\p{M}]/u;
const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
// Scripts written without spaces between words: a name may touch them.
const UNSPACED_SCRIPT = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}]/u;
const CITATION = /\[[0-9]{1,3}\]/g;

export const escapePattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function namePatterns(name: string): NamePattern[] {
  const words = name
    .normalize("NFKC")
    .trim()
    .split(SEPARATORS)
    .filter((w) => w !== "");
  if (words.length === 0) return [];
  if (words.length > 1) return [{ source: words.map(escapePattern).join(OPTIONAL_SEPARATOR), flags: "giu" }];
  const word = words[0]!;
  const parts = word.split(CAMEL_EDGE);
  if (parts.length > 1) {
    return [
      { source: escapePattern(word), flags: "giu" },
      { source: parts.map(escapePattern).join(REQUIRED_SEPARATOR), flags: "gu" },
    ];
  }
  return [{ source: escapePattern(word), flags: NOT_LETTER_OR_MARK.test(word) ? "giu" : "gu" }];
}

export interface NormalisedView {
  text: string;
  // Offset in the answer of the start of the character at normalised offset k.
  start: (k: number) => number;
  // Offset in the answer of the end of the character before normalised offset k.
  end: (k: number) => number;
}

function clusters(text: string): { segment: string; index: number }[] {
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)];
  }
  const out: { segment: string; index: number }[] = [];
  let index = 0;
  for (const segment of text) {
    out.push({ segment, index });
    index += segment.length;
  }
  return out;
}

export function normalisedView(text: string): NormalisedView {
  let normalised = "";
  const starts: number[] = [];
  const ends: number[] = [];
  for (const { segment, index } of clusters(text)) {
    const n = segment.normalize("NFKC");
    normalised += n;
    for (let i = 0; i < n.length; i++) {
      starts.push(index);
      ends.push(index + segment.length);
    }
  }
  return {
    text: normalised,
    start: (k) => (k < starts.length ? starts[k]! : text.length),
    end: (k) => (k === 0 ? 0 : ends[k - 1]!),
  };
}

// The code point that ends just before offset k, and the one that starts at it.
function codePointBefore(text: string, k: number): string | undefined {
  if (k <= 0) return undefined;
  const low = text.charCodeAt(k - 1);
  const paired = k >= 2 && low >= 0xdc00 && low <= 0xdfff && text.charCodeAt(k - 2) >= 0xd800 && text.charCodeAt(k - 2) <= 0xdbff;
  return text.slice(paired ? k - 2 : k - 1, k);
}

function codePointAt(text: string, k: number): string | undefined {
  const code = text.codePointAt(k);
  return code === undefined ? undefined : String.fromCodePoint(code);
}

// A name ends at a word edge unless a spaceless script runs up to it.
const sidePasses = (neighbour: string | undefined, own: string | undefined) =>
  neighbour === undefined || !LETTER_OR_NUMBER.test(neighbour) || UNSPACED_SCRIPT.test(neighbour) || (own !== undefined && UNSPACED_SCRIPT.test(own));

interface Span {
  start: number;
  end: number;
  kind: PieceKind;
}

function findSpans(view: NormalisedView, pattern: NamePattern, kind: PieceKind, into: Span[]): void {
  const text = view.text;
  const search = new RegExp(pattern.source, pattern.flags);
  let position = 0;
  while (position <= text.length) {
    search.lastIndex = position;
    const match = search.exec(text);
    if (!match) return;
    const y = match.index;
    const k = y + match[0].length;
    if (k === y) {
      position = y + 1;
      continue;
    }
    const leftPasses = sidePasses(codePointBefore(text, y), codePointAt(text, y));
    const rightPasses = sidePasses(codePointAt(text, k), codePointBefore(text, k));
    if (leftPasses && rightPasses) {
      into.push({ start: view.start(y), end: view.end(k), kind });
      position = k;
    } else {
      position = y + (codePointAt(text, y)?.length ?? 1);
    }
  }
}

const KIND_ORDER: Record<PieceKind, number> = { self: 0, other: 1, cite: 2, text: 3 };

export function highlightAnswer(text: string, names: readonly string[], site: string, others: readonly string[]): Piece[] {
  const view = normalisedView(text);
  const spans: Span[] = [];
  for (const name of names) for (const pattern of namePatterns(name)) findSpans(view, pattern, "self", spans);
  const siteText = site.normalize("NFKC").trim();
  if (site !== "" && siteText !== "") findSpans(view, { source: escapePattern(siteText), flags: "giu" }, "self", spans);
  for (const name of others) for (const pattern of namePatterns(name)) findSpans(view, pattern, "other", spans);
  for (const cite of text.matchAll(CITATION)) spans.push({ start: cite.index, end: cite.index + cite[0].length, kind: "cite" });

  spans.sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start) || KIND_ORDER[a.kind] - KIND_ORDER[b.kind]);
  const pieces: Piece[] = [];
  let p = 0;
  for (const span of spans) {
    if (span.start < p || span.end <= span.start) continue;
    if (span.start > p) pieces.push({ kind: "text", text: text.slice(p, span.start) });
    pieces.push({ kind: span.kind, text: text.slice(span.start, span.end) });
    p = span.end;
  }
  if (p < text.length) pieces.push({ kind: "text", text: text.slice(p) });
  return pieces;
}

// The names a new answers setup starts from: the product and its site's host.
export function defaultNames(productName: string, website: string): string[] {
  const names: string[] = [];
  for (const name of [productName.trim(), addressHost(website)]) if (name !== "" && !names.includes(name)) names.push(name);
  return names;
}
