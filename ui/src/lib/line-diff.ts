// A line diff for comparing two versions of a text file (a skill's SKILL.md,
// a site page an audit proposes to change). The lines both texts start and
// end with stay as they are; the middle gets a longest-common-subsequence
// diff unless it would need more than `cap` cells, then it reads as
// everything old removed and everything new added.

export type LineKind = "same" | "removed" | "added";
export interface DiffLine {
  kind: LineKind;
  text: string;
}

export const DIFF_CELL_CAP = 250_000;

// A final line feed ends the last line rather than starting an empty one, so
// a file that gained or lost only that shows no phantom empty line.
function linesOf(text: string): string[] {
  const body = text.endsWith("\n") ? text.slice(0, -1) : text;
  return body === "" ? [] : body.split("\n");
}

export function diffLines(oldText: string, newText: string, cap = DIFF_CELL_CAP): DiffLine[] {
  const a = linesOf(oldText);
  const b = linesOf(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const same = (text: string): DiffLine => ({ kind: "same", text });
  const oldMiddle = a.slice(head, a.length - tail);
  const newMiddle = b.slice(head, b.length - tail);
  return [...a.slice(0, head).map(same), ...diffMiddle(oldMiddle, newMiddle, cap), ...a.slice(a.length - tail).map(same)];
}

function diffMiddle(a: string[], b: string[], cap: number): DiffLine[] {
  const removed = (text: string): DiffLine => ({ kind: "removed", text });
  const added = (text: string): DiffLine => ({ kind: "added", text });
  if (a.length * b.length > cap) return [...a.map(removed), ...b.map(added)];
  // lcs[i * width + j]: the common subsequence length of a[i..] and b[j..].
  const width = b.length + 1;
  const lcs = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i * width + j] = a[i] === b[j] ? lcs[(i + 1) * width + j + 1]! + 1 : Math.max(lcs[(i + 1) * width + j]!, lcs[i * width + j + 1]!);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ kind: "same", text: a[i]! });
      i++;
      j++;
    } else if (lcs[(i + 1) * width + j]! >= lcs[i * width + j + 1]!) {
      out.push(removed(a[i++]!));
    } else {
      out.push(added(b[j++]!));
    }
  }
  while (i < a.length) out.push(removed(a[i++]!));
  while (j < b.length) out.push(added(b[j++]!));
  return out;
}

export type DiffRow = { kind: "line"; line: DiffLine } | { kind: "fold"; lines: DiffLine[] };

const CONTEXT = 2;
const FOLD_OVER = 3;

// Unchanged lines more than two lines away from any change fold away when
// more than three of them stand together.
export function foldUnchanged(lines: DiffLine[]): DiffRow[] {
  const near = new Array<boolean>(lines.length).fill(false);
  lines.forEach((line, at) => {
    if (line.kind === "same") return;
    for (let k = Math.max(0, at - CONTEXT); k <= Math.min(lines.length - 1, at + CONTEXT); k++) near[k] = true;
  });
  const rows: DiffRow[] = [];
  let run: DiffLine[] = [];
  const flush = () => {
    if (run.length > FOLD_OVER) rows.push({ kind: "fold", lines: run });
    else for (const line of run) rows.push({ kind: "line", line });
    run = [];
  };
  lines.forEach((line, at) => {
    if (line.kind === "same" && !near[at]) {
      run.push(line);
      return;
    }
    flush();
    rows.push({ kind: "line", line });
  });
  flush();
  return rows;
}

export function countChanges(lines: DiffLine[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.kind === "added") added++;
    else if (line.kind === "removed") removed++;
  }
  return { added, removed };
}
