// The rows of one platform. A person may have thousands of accounts, and a
// page holding every row is slow to draw and to change (each search
// keystroke or badge update lays the whole list out again), so a long list
// keeps only the rows near the viewport in the page; the rest are gaps of
// their measured (or, never drawn, their estimated) height. The row holding
// the focus stays in the page however far the view scrolls.
//
// Such a list scrolls in a box of its own, at most about a window high: a
// search that narrows thousands of rows to hundreds then leaves the page's
// height as it was. In the web view a page whose height changes is drawn
// again whole (about five times the cost of the rows themselves); rows that
// change inside a box of unchanged height cost only their own drawing.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { cn } from "../../../kit";
import { drawPlan, layoutRows, meanHeight, rowsToDraw } from "../../chat/column/virtual-rows";

// Lists up to this long are drawn whole.
export const DRAWN_WHOLE = 150;
// The list's gap between rows (gap-2), counted into each row's height.
const GAP = 8;
// A row of name, line and buttons, before any is measured.
const ESTIMATE = 66;
// Drawn beyond the viewport on each side, so a quick scroll finds rows.
const OVERSCAN = 800;

interface View {
  top: number;
  height: number;
}

// The nearest ancestor that scrolls; none when the page itself does.
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return at;
  }
  return null;
}

export function ChannelRowList<T extends { key: string }>({ rows, render, className }: { rows: readonly T[]; render: (row: T) => ReactNode; className?: string }) {
  const list = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, remeasure] = useReducer((n: number) => n + 1, 0);
  const [view, setView] = useState<View>(() => ({ top: 0, height: typeof innerHeight === "number" ? innerHeight : 900 }));
  const [focused, setFocused] = useState<string | null>(null);
  const windowed = rows.length > DRAWN_WHOLE;

  const keys = useMemo(() => rows.map((r) => r.key), [rows]);
  // Laid out again when rows change or a drawn row's height was learnt.
  const offsets = useMemo(() => layoutRows(keys, heights.current, heights.current.size ? meanHeight(heights.current) : ESTIMATE), [keys, measured]);
  const plan = useMemo(() => {
    const span = windowed ? rowsToDraw(offsets, view.top, view.height, OVERSCAN) : { start: 0, end: rows.length };
    const kept = focused === null ? [] : [keys.indexOf(focused)];
    return drawPlan(offsets, span, kept);
  }, [windowed, offsets, view, rows.length, focused, keys]);

  const look = useRef<() => void>(() => undefined);
  look.current = () => {
    const element = list.current;
    if (!element || !windowed) return;
    const scroller = scrollParent(element);
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const height = scroller ? scroller.clientHeight : innerHeight;
    const top = viewTop - element.getBoundingClientRect().top;
    setView((seen) => (Math.abs(seen.top - top) < 1 && seen.height === height ? seen : { top, height }));
  };

  useEffect(() => {
    const element = list.current;
    if (!element || !windowed) return;
    const scroller = scrollParent(element) ?? window;
    let frame = 0;
    const schedule = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          look.current();
        });
    };
    look.current();
    scroller.addEventListener("scroll", schedule, { passive: true });
    addEventListener("resize", schedule);
    return () => {
      cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", schedule);
      removeEventListener("resize", schedule);
    };
  }, [windowed]);

  // Heights of the rows just drawn; a change moves the rows below them.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || !windowed) return;
    let changed = false;
    for (const child of element.querySelectorAll<HTMLElement>(":scope > [data-channel-row]")) {
      const key = child.dataset.channelRow!;
      const height = child.getBoundingClientRect().height + GAP;
      if (Math.abs((heights.current.get(key) ?? -1) - height) > 0.5) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    if (changed) remeasure();
    look.current();
  });

  return (
    <div className={cn(windowed && "max-h-[85vh] overflow-y-auto overscroll-contain", className)}>
    <ul
      ref={list}
      data-rows={rows.length}
      className="flex flex-col gap-2"
      onFocus={(event) => {
        const row = (event.target as HTMLElement).closest<HTMLElement>("[data-channel-row]");
        setFocused(row?.dataset.channelRow ?? null);
      }}
    >
      {plan.map((piece, at) =>
        piece.kind === "gap" ? (
          <li key={`gap-${at}`} aria-hidden style={{ height: Math.max(0, piece.height - GAP) }} />
        ) : (
          render(rows[piece.index]!)
        ),
      )}
    </ul>
    </div>
  );
}
