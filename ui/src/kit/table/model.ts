// The data table's rules that need no page: column defaults, the stored
// record of widths and sort, effective and fit widths, the next sort state
// and the ordering of rows; and the cursor stack of paged lists.
import type { Tone } from "../tone";
import { TONE_RANK } from "../tone";

export type Kind = "text" | "title" | "date" | "num" | "tiles" | "badge" | "id" | "action";
export const MAX_WIDTH = 960;

export interface ColumnMeta<Row = unknown> {
  kind?: Kind;
  width?: number;
  min?: number;
  fill?: boolean;
  resizable?: boolean;
  sortable?: boolean;
  sortFirst?: "asc" | "desc";
  sortValue?: (row: Row) => unknown;
  label?: string;
  thumb?: boolean;
}

export interface ColumnSpec {
  id: string;
  kind: Kind;
  width?: number;
  min: number;
  label: string;
  resizable: boolean;
  sortable: boolean;
  sortFirst: "asc" | "desc";
  own: boolean; // has a width of its own (not action, not the last column)
  fill: boolean;
}

export interface Sort {
  id: string;
  desc: boolean;
}
export interface Stored {
  v: 1;
  widths?: Record<string, number>;
  sort?: Sort;
}

export function columnSpecs(columns: { id?: string; accessorKey?: unknown; header?: unknown; meta?: ColumnMeta<never> }[]): ColumnSpec[] {
  const lastData = columns.findLastIndex((c) => (c.meta?.kind ?? "text") !== "action");
  const specs = columns.map((c, i): ColumnSpec => {
    const meta = c.meta ?? {};
    const kind = meta.kind ?? "text";
    const width = meta.width ?? (kind === "action" ? 44 : undefined);
    const min = meta.min ?? (kind === "action" ? (width ?? 44) : kind === "title" ? 180 : width !== undefined ? Math.round(width * 0.8) : 80);
    const id = c.id ?? (typeof c.accessorKey === "string" ? c.accessorKey : `col${i}`);
    return {
      id,
      kind,
      width,
      min,
      label: meta.label ?? (typeof c.header === "string" ? c.header : id),
      resizable: kind !== "action" && (meta.resizable ?? true),
      sortable: Boolean(meta.sortable),
      sortFirst: meta.sortFirst ?? (kind === "date" || kind === "num" || kind === "tiles" ? "desc" : "asc"),
      own: kind !== "action" && i !== lastData,
      fill: Boolean(meta.fill),
    };
  });
  const fill = specs.findIndex((s) => s.fill);
  const chosen = fill >= 0 ? fill : specs.findIndex((s) => s.kind === "title" && s.width === undefined);
  return specs.map((s, i) => ({ ...s, fill: i === chosen }));
}

export const clampWidth = (spec: ColumnSpec, px: number) => Math.min(MAX_WIDTH, Math.max(spec.min, Math.round(px)));

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function readStored(value: unknown, specs: ColumnSpec[], sortable: boolean): { widths?: Record<string, number>; sort?: Sort } {
  if (!isObject(value) || value.v !== 1) return {};
  const out: { widths?: Record<string, number>; sort?: Sort } = {};
  if (isObject(value.widths)) {
    const widths: Record<string, number> = {};
    for (const spec of specs) {
      const px = value.widths[spec.id];
      if (spec.own && typeof px === "number" && Number.isFinite(px)) widths[spec.id] = clampWidth(spec, px);
    }
    if (Object.keys(widths).length > 0) out.widths = widths;
  }
  const sort = value.sort;
  if (sortable && isObject(sort) && typeof sort.id === "string" && typeof sort.desc === "boolean" && specs.some((s) => s.id === sort.id && s.sortable)) {
    out.sort = { id: sort.id, desc: sort.desc };
  }
  return out;
}

export function storedRecord(widths: Record<string, number> | undefined, sort: Sort | undefined): Stored | undefined {
  if (!widths && !sort) return undefined;
  return { v: 1, ...(widths ? { widths } : {}), ...(sort ? { sort } : {}) };
}

// The width each column is drawn at, or none where it takes what is left.
export function effectiveWidths(specs: ColumnSpec[], widths: Record<string, number> | undefined): (number | undefined)[] {
  const last = specs.findLastIndex((s) => s.kind !== "action");
  return specs.map((s, i) => {
    if (s.kind === "action") return s.width;
    if (!widths) return s.fill ? undefined : (s.width ?? s.min);
    if (i === last) return undefined;
    return widths[s.id] ?? s.width ?? s.min;
  });
}

export function fitWidth(specs: ColumnSpec[], index: number, frameWidth: number): number {
  const spec = specs[index]!;
  if (!spec.fill) return spec.width ?? spec.min;
  const others = specs.reduce((sum, s, i) => (i === index ? sum : sum + (s.width ?? s.min)), 0);
  return Math.max(spec.min, Math.round(frameWidth - others));
}

// Stored widths are dropped when every own-width column sits at its fit width.
export function dropWhenFit(specs: ColumnSpec[], widths: Record<string, number>, frameWidth: number): Record<string, number> | undefined {
  const fits = specs.every((s, i) => !s.own || Math.abs((widths[s.id] ?? s.width ?? s.min) - fitWidth(specs, i, frameWidth)) <= 1);
  return fits ? undefined : widths;
}

export function nextSort(spec: ColumnSpec, user: Sort | undefined, fallback: Sort | undefined): Sort | undefined {
  const same = (a?: Sort, b?: Sort) => a !== undefined && b !== undefined && a.id === b.id && a.desc === b.desc;
  const first = spec.sortFirst === "desc";
  let next: Sort | undefined;
  if ((!user || same(user, fallback)) && fallback?.id === spec.id) next = { id: spec.id, desc: !fallback.desc };
  else {
    const from = user ?? fallback;
    if (!from || from.id !== spec.id) next = { id: spec.id, desc: first };
    else if (from.desc === first) next = { id: spec.id, desc: !first };
    else next = undefined;
  }
  return same(next, fallback) ? undefined : next;
}

const collator = () => new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const missing = (v: unknown) => v === undefined || v === null || v === "" || (typeof v === "number" && Number.isNaN(v));

export function sortRows<Row>(rows: Row[], key: (row: Row) => unknown, desc: boolean, kind: Kind = "text"): Row[] {
  const order = collator();
  const keyed = rows.map((row, i) => {
    let k = key(row);
    if (kind === "badge" && typeof k === "string" && k in TONE_RANK) k = TONE_RANK[k as Tone];
    return { row, i, k };
  });
  const present = keyed.filter((e) => !missing(e.k));
  const absent = keyed.filter((e) => missing(e.k));
  present.sort((a, b) => {
    const c = typeof a.k === "number" && typeof b.k === "number" ? a.k - b.k : order.compare(String(a.k), String(b.k));
    return (desc ? -c : c) || a.i - b.i;
  });
  return [...present, ...absent].map((e) => e.row);
}

// A paged list's cursors: element i opens page i; the first is none.
export interface CursorStack {
  cursors: (string | null)[];
  page: number;
}
export const firstPage = (): CursorStack => ({ cursors: [null], page: 0 });
export const nextPage = (s: CursorStack, next: string | null): CursorStack =>
  next === null ? s : { cursors: [...s.cursors.slice(0, s.page + 1), next], page: s.page + 1 };
export const previousPage = (s: CursorStack): CursorStack => (s.page > 0 ? { cursors: s.cursors, page: s.page - 1 } : s);
export const currentCursor = (s: CursorStack) => s.cursors[s.page] ?? null;

// A row's tiles: up to four; beyond that three, and the rest behind a count.
export function tilesShown<T>(tiles: readonly T[]): { shown: T[]; hidden: T[] } {
  const shown = tiles.length > 4 ? tiles.slice(0, 3) : [...tiles];
  return { shown, hidden: tiles.slice(shown.length) };
}
