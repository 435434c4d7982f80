// The one table every list screen draws: typed columns, resizable widths
// and sort kept in the interface state, skeleton rows, and one way of
// showing empty, loading and failed states. Paging belongs to the screen.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import "../../i18n/i18n";
import { flexRender, getCoreRowModel, useReactTable, type ColumnDef, type Row as TableRow } from "@tanstack/react-table";
import { AlertCircle, ArrowDown, ArrowUp, ChevronLeft, ChevronRight, RefreshCw, Search } from "lucide-react";
import { getState, setState, type Json } from "../../data/ui-state";
import { Button } from "../controls/Button";
import { Notice } from "../feedback/Notice";
import { cn } from "../cn";
import {
  clampWidth,
  columnSpecs,
  dropWhenFit,
  effectiveWidths,
  fitWidth,
  nextSort,
  readStored,
  sortRows,
  storedRecord,
  tilesShown,
  type ColumnMeta,
  type ColumnSpec,
  type Sort,
} from "./model";
import { PlatformTile } from "../brand/BrandMark";
import { PLATFORMS } from "../brand/marks";
import "./table.css";

export type { ColumnMeta };
export type Column<Row> = ColumnDef<Row, any> & { meta?: ColumnMeta<Row> };

export interface TableGroup<Row> {
  id: string;
  label: ReactNode;
  rows: Row[];
}

export interface TableOptions<Row> {
  data?: Row[];
  groups?: TableGroup<Row>[];
  getRowId?: (row: Row, index: number) => string;
  onOpen?: (row: Row) => void;
  sortable?: boolean;
  defaultSort?: Sort;
  loading?: boolean;
  skeletonRows?: number;
  selectedId?: string;
}

export interface TableModel<Row> {
  tableId?: string;
  specs: ColumnSpec[];
  columns: Column<Row>[];
  rows: Row[];
  groupStarts: Map<number, TableGroup<Row>>;
  rowIds: string[];
  widths: (number | undefined)[];
  sortable: boolean;
  sort?: Sort;
  peekSort: (spec: ColumnSpec) => Sort | undefined;
  onSort: (spec: ColumnSpec) => void;
  setWidth: (index: number, px: number | "fit" | "min", frame: number) => void;
  commit: () => void;
  begin: () => Record<string, number> | undefined;
  restore: (saved: Record<string, number> | undefined) => void;
  resizing: number | null;
  setResizing: (i: number | null) => void;
  onOpen?: (row: Row) => void;
  loading: boolean;
  skeleton: boolean;
  skeletonRows: number;
  rowCount: number;
  selectedId?: string;
  frame: { className: string; style: CSSProperties; "data-resizing"?: number; "data-skeleton"?: "" };
}

export function useDataTableModel<Row>(tableId: string | undefined, columns: Column<Row>[], options: TableOptions<Row>): TableModel<Row> {
  const { groups, getRowId, onOpen, sortable = false, defaultSort, loading = false, skeletonRows = 5, selectedId } = options;
  const data = useMemo(() => (groups ? groups.flatMap((g) => g.rows) : (options.data ?? [])), [groups, options.data]);
  const specs = useMemo(() => columnSpecs(columns as never), [columns]);
  const key = tableId ? `table:${tableId}` : undefined;
  const [stored] = useState(() => (key ? readStored(getState(key, (_v): _v is unknown => true), specs, sortable) : {}));
  const [widthMap, setWidthMap] = useState<Record<string, number> | undefined>(stored.widths);
  const [userSort, setUserSort] = useState<Sort | undefined>(stored.sort);
  const [resizing, setResizing] = useState<number | null>(null);
  const latest = useRef({ widthMap, userSort });
  latest.current = { widthMap, userSort };
  // The widths are read back before React draws them (a commit right after
  // the last change of a drag or a key), so they are kept here at once too.
  const keepWidths = (next: Record<string, number> | undefined) => {
    latest.current.widthMap = next;
    setWidthMap(next);
  };

  const save = useCallback(
    (widths: Record<string, number> | undefined, sort: Sort | undefined) => {
      if (!key) return;
      const kept = widths ? Object.fromEntries(Object.entries(widths).filter(([id]) => specs.some((s) => s.id === id && s.own))) : undefined;
      setState(key, storedRecord(kept && Object.keys(kept).length ? kept : undefined, sort) as unknown as Json | undefined);
    },
    [key, specs],
  );

  const sort = userSort ?? defaultSort;
  // Rows in drawing order, each group sorted on its own, with where each
  // non-empty group starts.
  const { rows, groupStarts } = useMemo(() => {
    let order = (list: Row[]) => list;
    const at = sortable && sort ? specs.findIndex((s) => s.id === sort.id) : -1;
    if (sort && at >= 0) {
      const col = columns[at]!;
      const meta = col.meta ?? {};
      const accessor = "accessorKey" in col && typeof col.accessorKey === "string" ? col.accessorKey : undefined;
      const value =
        meta.sortValue ??
        ("accessorFn" in col && col.accessorFn
          ? (row: Row) => (col.accessorFn as (r: Row, i: number) => unknown)(row, 0)
          : (row: Row) => (accessor ? (row as Record<string, unknown>)[accessor] : undefined));
      order = (list) => sortRows(list, value, sort.desc, specs[at]!.kind);
    }
    if (!groups) return { rows: order(data), groupStarts: new Map<number, TableGroup<Row>>() };
    const starts = new Map<number, TableGroup<Row>>();
    const all: Row[] = [];
    for (const group of groups) {
      if (group.rows.length === 0) continue;
      starts.set(all.length, group);
      all.push(...order(group.rows));
    }
    return { rows: all, groupStarts: starts };
  }, [data, groups, sortable, sort, specs, columns]);

  const skeleton = loading && rows.length === 0;
  const widths = effectiveWidths(specs, widthMap);
  const style: Record<string, string> = {};
  widths.slice(0, 12).forEach((w, i) => {
    if (w !== undefined) style[`--dt-w${i + 1}`] = `${w}px`;
  });
  style["--dt-min"] = `${widths.reduce<number>((sum, w, i) => sum + (w ?? specs[i]!.min), 0)}px`;

  return {
    tableId,
    specs,
    columns,
    rows,
    groupStarts,
    rowIds: rows.map((row, i) => (getRowId ? getRowId(row, i) : String(i))),
    widths,
    sortable,
    sort: sortable ? sort : undefined,
    peekSort: (spec) => nextSort(spec, latest.current.userSort, defaultSort),
    onSort: (spec) => {
      const next = nextSort(spec, latest.current.userSort, defaultSort);
      setUserSort(next);
      save(latest.current.widthMap, next);
    },
    begin: () => {
      const current = latest.current.widthMap;
      if (current) return current;
      const frozen: Record<string, number> = {};
      specs.forEach((s, i) => {
        if (s.own) frozen[s.id] = clampWidth(s, measuredWidth(tableId, i) ?? widths[i] ?? s.min);
      });
      keepWidths(frozen);
      return undefined;
    },
    setWidth: (index, px, frame) => {
      const spec = specs[index]!;
      const value = px === "fit" ? fitWidth(specs, index, frame) : px === "min" ? spec.min : px;
      keepWidths({ ...(latest.current.widthMap ?? {}), [spec.id]: clampWidth(spec, value) });
    },
    commit: () => {
      const frame = frameWidth(tableId);
      const held = latest.current.widthMap;
      const kept = held && frame !== undefined ? dropWhenFit(specs, held, frame) : held;
      keepWidths(kept);
      save(kept, latest.current.userSort);
    },
    restore: keepWidths,
    resizing,
    setResizing,
    onOpen,
    loading,
    skeleton,
    skeletonRows,
    rowCount: skeleton ? 0 : rows.length,
    selectedId,
    frame: {
      className: "dt",
      style: style as CSSProperties,
      ...(resizing !== null ? { "data-resizing": resizing + 1 } : {}),
      ...(skeleton ? { "data-skeleton": "" as const } : {}),
    },
  };
}

const frameOf = (tableId: string | undefined) => (tableId ? document.querySelector<HTMLElement>(`[data-table-id="${tableId}"]`) : null);
const frameWidth = (tableId: string | undefined) => frameOf(tableId)?.clientWidth;
const measuredWidth = (tableId: string | undefined, index: number) =>
  frameOf(tableId)?.querySelectorAll<HTMLElement>("thead th")[index]?.getBoundingClientRect().width;

function sortWords(kind: string, desc: boolean): string {
  if (kind === "date") return desc ? translate`newest first` : translate`oldest first`;
  if (kind === "num") return desc ? translate`largest first` : translate`smallest first`;
  if (kind === "tiles") return desc ? translate`most first` : translate`fewest first`;
  if (kind === "badge") return desc ? translate`needs you last` : translate`needs you first`;
  return desc ? translate`Z to A` : translate`A to Z`;
}

export interface TableState {
  error?: string;
  stale?: string;
  onRetry?: () => void;
  // The retry's own words where a plain "Retry" would be unclear.
  retryLabel?: string;
  empty?: ReactNode;
  onClear?: () => void;
  loadingLabel?: string;
}

export function DataTable<Row>({
  model,
  label,
  toolbar,
  top,
  pager,
  state = {},
  className,
}: {
  model: TableModel<Row>;
  label: string;
  toolbar?: ReactNode;
  top?: ReactNode;
  pager?: ReactNode;
  state?: TableState;
  className?: string;
}) {
  const { t } = useLingui();
  const table = useReactTable({
    data: model.skeleton ? [] : model.rows,
    columns: model.columns,
    getCoreRowModel: getCoreRowModel(),
    getRowId: (_row, index) => model.rowIds[index] ?? String(index),
    manualPagination: true,
    manualSorting: true,
  });
  const rows = table.getRowModel().rows;
  const staleError = state.error && rows.length > 0;
  const cols = model.specs.length;

  return (
    <div className={cn("flex flex-col gap-2.5", className)} role="region" aria-label={label} aria-busy={model.loading || undefined}>
      {toolbar}
      {model.loading && (
        <span role="status" className="sr-only">
          {state.loadingLabel ?? t`Loading…`}
        </span>
      )}
      {staleError && (
        <Notice
          tone="bad"
          role="alert"
          action={
            state.onRetry && (
              <Button size="small" type="outlined" onClick={state.onRetry}>
                {state.retryLabel ?? <Trans>Retry</Trans>}
              </Button>
            )
          }
        >
          {state.stale ?? `${state.error} ${t`Existing rows are not a successful refresh.`}`}
        </Notice>
      )}
      <div {...model.frame} data-table-id={model.tableId} data-slot="table-container">
        {top && <div className="dt-top">{top}</div>}
        <table>
          <colgroup>
            {model.specs.map((s, i) => (
              <col key={s.id} style={model.widths[i] !== undefined ? { width: i < 12 ? `var(--dt-w${i + 1})` : model.widths[i] } : undefined} />
            ))}
          </colgroup>
          <thead>
            {table.getHeaderGroups().map((group) => (
              <tr key={group.id}>
                {group.headers.map((header, i) => {
                  const spec = model.specs[i]!;
                  return (
                    <th key={header.id} data-kind={spec.kind} aria-sort={model.sort?.id === spec.id ? (model.sort.desc ? "descending" : "ascending") : undefined}>
                      <HeaderLabel model={model} spec={spec}>
                        {spec.kind === "action" ? <span className="sr-only">{spec.label}</span> : flexRender(header.column.columnDef.header, header.getContext())}
                      </HeaderLabel>
                      {spec.own && spec.resizable && <ResizeHandle model={model} index={i} spec={spec} />}
                    </th>
                  );
                })}
              </tr>
            ))}
          </thead>
          <tbody style={model.loading && !model.skeleton ? { opacity: 0.6 } : undefined}>
            {model.skeleton
              ? Array.from({ length: model.skeletonRows }, (_, n) => (
                  <tr key={`skeleton-${n}`} data-row-id={`skeleton-${n}`} className="dt-skeleton">
                    {model.specs.map((s) => (
                      <td key={s.id} data-kind={s.kind}>
                        {s.kind === "action" ? null : <span className={cn("dt-bar", s.kind === "badge" && "dt-pill", s.kind === "title" && "dt-bar-title")} />}
                      </td>
                    ))}
                  </tr>
                ))
              : rows.map((row, i) => {
                  const group = model.groupStarts.get(i);
                  return (
                    <Fragment key={row.id}>
                      {group && (
                        <tr className="dt-group" data-row-id={`group-${group.id}`}>
                          <td colSpan={cols}>
                            <span className="dt-group-label">{group.label}</span>
                            <span className="dt-group-count"> · {group.rows.length}</span>
                          </td>
                        </tr>
                      )}
                      <BodyRow row={row} model={model} />
                    </Fragment>
                  );
                })}
            {!model.skeleton && rows.length === 0 && (
              <tr className="dt-state">
                <td colSpan={cols}>
                  {state.error ? (
                    <span role="alert" className="flex items-center gap-2">
                      <AlertCircle size={14} aria-hidden className="text-bad" />
                      {state.error}
                      {state.onRetry && (
                        <button type="button" className="dt-link" onClick={state.onRetry}>
                          {state.retryLabel ?? <Trans>Retry</Trans>}
                        </button>
                      )}
                    </span>
                  ) : (
                    <span className="flex items-center gap-2">
                      {state.empty ?? t`Nothing here yet.`}
                      {state.onClear && (
                        <button type="button" className="dt-link" onClick={state.onClear}>
                          <Trans>Clear filters</Trans>
                        </button>
                      )}
                    </span>
                  )}
                </td>
              </tr>
            )}
          </tbody>
        </table>
      </div>
      {pager}
    </div>
  );
}

function HeaderLabel<Row>({ model, spec, children }: { model: TableModel<Row>; spec: ColumnSpec; children: ReactNode }) {
  const { t } = useLingui();
  if (!model.sortable || !spec.sortable) return <span className="dt-head">{children}</span>;
  const sorted = model.sort?.id === spec.id ? model.sort : undefined;
  const after = model.peekSort(spec);
  const label = spec.label;
  const now = sorted ? sortWords(spec.kind, sorted.desc) : "";
  const then = sortWords(spec.kind, after ? after.desc : spec.sortFirst === "desc");
  const name = sorted ? (after ? t`${label}, sorted ${now}. Sort ${then}` : t`${label}, sorted ${now}. Return to default order`) : t`${label}. Sort ${then}`;
  const desc = sorted ? sorted.desc : spec.sortFirst === "desc";
  return (
    <button type="button" className="dt-head dt-sort" data-sorted={sorted ? "" : undefined} aria-label={name} onClick={() => model.onSort(spec)}>
      {children}
      {desc ? <ArrowDown size={12} aria-hidden /> : <ArrowUp size={12} aria-hidden />}
    </button>
  );
}

function ResizeHandle<Row>({ model, index, spec }: { model: TableModel<Row>; index: number; spec: ColumnSpec }) {
  const { t } = useLingui();
  const handle = useRef<HTMLDivElement>(null);
  const [now, setNow] = useState<number>();
  const refresh = () => setNow(Math.round(handle.current?.parentElement?.getBoundingClientRect().width ?? 0));
  useEffect(refresh, [model.widths[index]]);
  const label = spec.label;
  const frame = () => frameWidth(model.tableId) ?? 0;

  // A drag still running when the table goes away ends as if cancelled.
  const ending = useRef<(() => void) | null>(null);
  useEffect(() => () => ending.current?.(), []);

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const cell = handle.current?.parentElement;
    if (!cell) return;
    const startX = event.clientX;
    const start = cell.getBoundingClientRect().width;
    const saved = model.begin();
    handle.current?.setPointerCapture(event.pointerId);
    document.body.classList.add("dt-resizing");
    model.setResizing(index);
    // Moves are drawn once a frame; a release before the next frame still
    // ends at the last position the pointer was seen at.
    let frameRequest = 0;
    let pendingX: number | null = null;
    const applyPending = () => {
      if (pendingX !== null) model.setWidth(index, start + pendingX - startX, frame());
      pendingX = null;
    };
    const end = (keep: boolean) => {
      ending.current = null;
      cancelAnimationFrame(frameRequest);
      if (keep) applyPending();
      document.body.classList.remove("dt-resizing");
      model.setResizing(null);
      removeEventListener("pointermove", move, true);
      removeEventListener("pointerup", up, true);
      removeEventListener("pointercancel", up, true);
      removeEventListener("keydown", escape, true);
      if (keep) model.commit();
      else model.restore(saved);
    };
    const move = (e: PointerEvent) => {
      pendingX = e.clientX;
      cancelAnimationFrame(frameRequest);
      frameRequest = requestAnimationFrame(applyPending);
    };
    const up = () => end(true);
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      end(false);
    };
    ending.current = () => end(false);
    addEventListener("pointermove", move, true);
    addEventListener("pointerup", up, true);
    addEventListener("pointercancel", up, true);
    addEventListener("keydown", escape, true);
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    const current = handle.current?.parentElement?.getBoundingClientRect().width ?? spec.min;
    const step = event.shiftKey ? 64 : 16;
    let next: number | "fit" | "min" | undefined;
    if (event.key === "ArrowLeft") next = current - step;
    else if (event.key === "ArrowRight") next = current + step;
    else if (event.key === "Home") next = "min";
    else if (event.key === "Enter") next = "fit";
    if (next === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    model.begin();
    model.setWidth(index, next, frame());
  };
  return (
    <div
      ref={handle}
      role="separator"
      aria-orientation="vertical"
      tabIndex={0}
      aria-label={t`Resize ${label}`}
      aria-valuemin={spec.min}
      aria-valuemax={960}
      aria-valuenow={now}
      className="dt-resize"
      onFocus={refresh}
      onPointerDown={onPointerDown}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => {
        e.stopPropagation();
        model.begin();
        model.setWidth(index, "fit", frame());
        model.commit();
      }}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => {
        if (["ArrowLeft", "ArrowRight", "Home", "Enter"].includes(e.key)) model.commit();
      }}
    />
  );
}

function BodyRow<Row>({ row, model }: { row: TableRow<Row>; model: TableModel<Row> }) {
  const open = model.onOpen;
  return (
    <tr
      data-row-id={row.id}
      data-selected={row.id === model.selectedId || undefined}
      className={cn(open && "cursor-pointer")}
      onClick={open ? () => open(row.original) : undefined}
    >
      {row.getVisibleCells().map((cell, i) => {
        const spec = model.specs[i]!;
        const content = flexRender(cell.column.columnDef.cell, cell.getContext());
        return (
          <td
            key={cell.id}
            data-kind={spec.kind}
            onClick={spec.kind === "action" ? (e) => e.stopPropagation() : undefined}
            onPointerEnter={spec.kind === "badge" ? (e) => badgeTitles(e.currentTarget) : undefined}
          >
            {spec.kind === "title" && open ? (
              <button
                type="button"
                className="dt-title-button"
                onClick={(e) => {
                  e.stopPropagation();
                  open(row.original);
                }}
              >
                {content}
              </button>
            ) : (
              content
            )}
          </td>
        );
      })}
    </tr>
  );
}

// A cut-off badge label shows its full text (and the badge's own tooltip) on hover.
function badgeTitles(cell: HTMLElement) {
  for (const label of cell.querySelectorAll<HTMLElement>('[data-part="badge-label"]')) {
    const own = label.parentElement?.getAttribute("title") ?? "";
    const text = label.textContent ?? "";
    if (label.scrollWidth > label.clientWidth) label.title = own && own !== text ? `${text} · ${own}` : text;
    else label.removeAttribute("title");
  }
}

export function TableToolbar({ children, count, onRefresh, busy }: { children?: ReactNode; count?: ReactNode; onRefresh?: () => void; busy?: boolean }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-wrap items-center gap-2 pq-filters">
      {children}
      <span className="flex-1" />
      {count !== undefined && <span className="font-mono text-xs text-faint">{count}</span>}
      {onRefresh && (
        <Button size="small" type="text" icon={<RefreshCw size={15} aria-hidden />} aria-label={t`Refresh`} title={t`Refresh`} disabled={busy} onClick={onRefresh} />
      )}
    </div>
  );
}

export function TableSearch({
  id,
  value,
  onChange,
  placeholder,
  label,
  maxLength = 120,
}: {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  label?: string;
  maxLength?: number;
}) {
  return (
    <label className="dt-search">
      <Search size={14} aria-hidden className="text-faint" />
      <input id={id} type="search" value={value} maxLength={maxLength} placeholder={placeholder} aria-label={label ?? placeholder} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export function TablePager({
  label,
  page,
  hasPrev,
  hasNext,
  onPrev,
  onNext,
  busy,
  pageSize = 25,
  note,
  prevLabel,
  nextLabel,
  bare,
}: {
  label: string;
  page: number;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  busy?: boolean;
  pageSize?: number;
  note?: ReactNode | null;
  prevLabel?: string;
  nextLabel?: string;
  bare?: boolean;
}) {
  const { t } = useLingui();
  if (!hasPrev && !hasNext) return null;
  const shownNote = note === undefined ? t`up to ${pageSize} per page` : note;
  const previous = prevLabel ?? t`Previous page`;
  const next = nextLabel ?? t`Next page`;
  return (
    <nav aria-label={label} className={cn("flex items-center gap-2 text-[12.5px] text-faint", !bare && "h-10 border-t border-border px-3")}>
      <span className="flex-1">
        <Trans>
          Page <span className="font-mono">{page}</span>
        </Trans>
        {shownNote !== null && <> · {shownNote}</>}
      </span>
      <Button size="small" type="text" className="size-[26px] px-0" aria-label={previous} title={previous} disabled={busy || !hasPrev} onClick={onPrev} icon={<ChevronLeft size={14} aria-hidden />} />
      <Button size="small" type="text" className="size-[26px] px-0" aria-label={next} title={next} disabled={busy || !hasNext} onClick={onNext} icon={<ChevronRight size={14} aria-hidden />} />
    </nav>
  );
}

export function NoneMark({ reason }: { reason: string }) {
  return (
    <>
      <span aria-hidden className="text-faint">
        —
      </span>
      <span className="sr-only">{reason}</span>
    </>
  );
}

export function TitleCell({ thumb, title, meta }: { thumb?: ReactNode; title: ReactNode; meta?: ReactNode }) {
  return (
    <span className="flex min-w-0 items-center gap-2">
      {thumb}
      <span className="truncate font-medium">{title}</span>
      {meta !== undefined && <span className="min-w-0 shrink-[100] truncate text-faint">· {meta}</span>}
    </span>
  );
}

// A cell's value over its detail, each cut to the column with its full text
// as a tooltip; with `wrap`, a single phrase or the detail may wrap once instead.
export function CellLines({ lines, strong, wrap }: { lines: readonly string[]; strong?: boolean; wrap?: boolean }) {
  const [first, second] = lines;
  if (second === undefined)
    return (
      <span className={wrap ? "line-clamp-2 whitespace-normal leading-tight" : "block min-w-0 truncate"} title={first}>
        {first}
      </span>
    );
  return (
    <span className="flex min-w-0 flex-col leading-tight">
      <span className={cn("truncate", strong && "font-medium")} title={first}>
        {first}
      </span>
      <span className={cn("text-xs text-faint", wrap ? "line-clamp-2 whitespace-normal" : "truncate")} title={second}>
        {second}
      </span>
    </span>
  );
}

// Publishing-platform tiles of a row: past four, three and a count of the rest.
export function PlatformTiles({ platforms }: { platforms: { platform: string; title?: string }[] }) {
  const { shown, hidden } = tilesShown(platforms);
  return (
    <span className="flex items-center gap-[3px]">
      {shown.map((p, i) => (
        <PlatformTile key={`${p.platform}-${i}`} platform={p.platform} title={p.title} />
      ))}
      {hidden.length > 0 && (
        <span className="font-mono text-xs text-faint" title={hidden.map((p) => p.title ?? PLATFORMS[p.platform]?.name ?? p.platform).join(", ")}>
          +{hidden.length}
        </span>
      )}
    </span>
  );
}
