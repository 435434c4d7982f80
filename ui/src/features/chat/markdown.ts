// The small Markdown the agent writes in, read into blocks and inline pieces
// for the view: code blocks, headings, lists, paragraphs; code, bold,
// italics, links.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "link"; text: string; href: string }
  | { kind: "break" };

export type Block =
  | { kind: "code"; text: string }
  | { kind: "heading"; inline: Inline[] }
  | { kind: "list"; ordered: boolean; items: Inline[][] }
  | { kind: "paragraph"; inline: Inline[] };

const FENCE = /^\s*```/;
const HEADING = /^#{1,6} (.*)$/;
const ITEM = /^\s*(?:([-*•])|(\d+)[.)]) (.*)$/;
// Italics hug their text: "2 * 3 * 4" stays as written.
const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s](?:[^*]*[^*\s])?)\*|\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g;

export function inline(text: string): Inline[] {
  const pieces: Inline[] = [];
  let at = 0;
  for (const match of text.matchAll(INLINE)) {
    if (match.index! > at) pieces.push({ kind: "text", text: text.slice(at, match.index) });
    if (match[1] !== undefined) pieces.push({ kind: "code", text: match[1] });
    else if (match[2] !== undefined) pieces.push({ kind: "bold", text: match[2] });
    else if (match[3] !== undefined) pieces.push({ kind: "italic", text: match[3] });
    else pieces.push({ kind: "link", text: match[4]!, href: match[5]! });
    at = match.index! + match[0].length;
  }
  if (at < text.length) pieces.push({ kind: "text", text: text.slice(at) });
  return pieces;
}

export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const out: Block[] = [];
  let paragraph: string[] | null = null;
  let list: Extract<Block, { kind: "list" }> | null = null;
  const closeOpen = () => {
    if (paragraph) {
      const inlineParts: Inline[] = [];
      paragraph.forEach((line, i) => {
        if (i) inlineParts.push({ kind: "break" });
        inlineParts.push(...inline(line));
      });
      out.push({ kind: "paragraph", inline: inlineParts });
    }
    paragraph = null;
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (FENCE.test(line)) {
      closeOpen();
      const code: string[] = [];
      while (++i < lines.length && !FENCE.test(lines[i]!)) code.push(lines[i]!);
      out.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    if (!line.trim()) {
      closeOpen();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeOpen();
      out.push({ kind: "heading", inline: inline(heading[1]!) });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      const ordered = item[2] !== undefined;
      if (paragraph) closeOpen();
      if (!list || list.ordered !== ordered) {
        list = { kind: "list", ordered, items: [] };
        out.push(list);
      }
      list.items.push(inline(item[3]!));
      continue;
    }
    if (list) list = null;
    (paragraph ??= []).push(line);
  }
  closeOpen();
  return out;
}

export interface SettledSplit {
  // Whole blocks that text added later can't change.
  settled: string;
  // What follows them, still growing.
  tail: string;
}

// Splits a growing text after its last blank line outside a code block: the
// blocks before it are read the same whatever comes next, so a streamed
// reply reads and draws only its tail anew.
export function splitSettled(source: string): SettledSplit {
  const text = source.includes("\r") ? source.replace(/\r\n?/g, "\n") : source;
  let inCode = false;
  let cut = 0;
  let at = 0;
  while (at < text.length) {
    const next = text.indexOf("\n", at);
    // The last line is still being written: it settles nothing.
    if (next < 0) break;
    const line = text.slice(at, next);
    if (FENCE.test(line)) inCode = !inCode;
    else if (!inCode && !line.trim()) cut = next + 1;
    at = next + 1;
  }
  return { settled: text.slice(0, cut), tail: text.slice(cut) };
}

// A text's pieces for the page, given what was drawn of it before. While a
// reply streams, its text only grows at the end: what arrived since the last
// frame becomes a text node of its own, and every node already in the page
// stays as it was. The web view then lays out only the new text (about 2 ms
// a frame at any length); a frame that changed one text node and added
// another had it lay out the whole paragraph again (5 ms at 5 KB, 11 ms at
// 60 KB). New text that would part one character as drawn (a letter and its
// accent, an emoji sequence) joins the last piece instead. A text that
// changed otherwise, or has come in many pieces, is drawn afresh, whole.
export interface DrawnText {
  text: string;
  pieces: string[];
}

const MOST_PIECES = 256;

export function grownPieces(drawn: DrawnText, text: string): string[] {
  const { text: before, pieces } = drawn;
  if (!before || !text.startsWith(before) || pieces.length >= MOST_PIECES) return [text];
  if (text.length === before.length) return pieces;
  const added = text.slice(before.length);
  if (partsCharacter(before, added)) return [...pieces.slice(0, -1), pieces.at(-1)! + added];
  return [...pieces, added];
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// Whether `before` and `after` meet inside one character as drawn. It looks
// 32 code units each way: more than a character takes but in rare runs (a
// long row of flags, stacked accents), which may then be parted.
function partsCharacter(before: string, after: string): boolean {
  const head = before.slice(-32);
  return graphemes.segment(head + after.slice(0, 32)).containing(head.length)!.index !== head.length;
}
