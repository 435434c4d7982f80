// The chat's scrolling column. A conversation of thousands of items would
// have the page lay all of them out at every frame of a streamed reply, so
// only the rows near the viewport are in the page; the rest are gaps of
// their measured (or, never drawn, their estimated) height. While sticking,
// the view follows the end; otherwise the row at the viewport's top stays
// where it is when rows above it change size or are first measured.
//
// It is a feed for assistive technology: each row is an article with its
// place in the whole, Page Down and Page Up move between them (drawing the
// next one when it is out of the page), and the row holding the focus is
// kept in the page however far the view scrolls.
import { useLayoutEffect, useReducer, useRef, type KeyboardEvent, type MutableRefObject, type ReactNode, type UIEvent } from "react";
import { flushSync } from "react-dom";
import { cn } from "../../../kit";
import { RowMemory } from "./row-memory";
import { anchorAt, bottomOf, covers, drawPlan, keepDrawn, layoutRows, meanHeight, relayoutFrom, sameKeys, samePlan, topForAnchor, type Anchor, type Span } from "./virtual-rows";

// Within this distance of the end the column counts as sticking to it.
const STICK_PX = 40;
// Drawn beyond the viewport on each side: at least this much, or one and a
// half viewports, so a fast scroll or a screen reader's look-ahead finds rows.
const OVERSCAN_PX = 1000;

export interface VirtualColumnProps<T extends { key: string }> {
  items: readonly T[];
  renderItem: (item: T, index: number) => ReactNode;
  // Shared with the owner, which sets it when the person sends.
  sticking: MutableRefObject<boolean>;
  label: string;
  busy: boolean;
  header?: ReactNode;
  footer?: ReactNode;
}

export function VirtualColumn<T extends { key: string }>({ items, renderItem, sticking, label, busy, header, footer }: VirtualColumnProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const feed = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // The viewport in the feed's coordinates, as last seen.
  const view = useRef({ top: 0, height: 0, width: 0 });
  const anchor = useRef<Anchor | null>(null);
  const focused = useRef<string | null>(null);
  const focusNext = useRef<string | null>(null);
  const drawn = useRef<Span>({ start: 0, end: 0 });
  // Where the column itself last put the view (scrollTop).
  const placedTop = useRef(0);
  const observed = useRef(new Set<Element>());

  // A never-drawn row counts as the mean of the measured ones, taken anew
  // only when the measured rows are an eighth more than when it was taken
  // (or fewer, once forgotten): a reply growing at the end would otherwise
  // move every estimated row, so every gap, at every frame; and a row that
  // is new (the person's message, a turn starting) would have the column
  // draw itself twice, in the frame that already does the most.
  const estimate = useRef({ rows: -1, height: 0 });
  const estimated = () => {
    const held = heights.current;
    const taken = estimate.current.rows;
    if (held.size < taken || held.size >= taken + Math.max(1, taken / 8)) estimate.current = { rows: held.size, height: meanHeight(held) };
    return estimate.current.height;
  };

  // The rows' keys: the same array while the rows are the same ones, as
  // they are while a reply streams into the last of them.
  const keyed = useRef<{ items: readonly T[]; keys: string[] }>({ items: [], keys: [] });
  if (keyed.current.items !== items) {
    const held = keyed.current.keys;
    keyed.current = { items, keys: sameKeys(items, held) ? held : items.map((item) => item.key) };
  }
  const keys = keyed.current.keys;

  // The rows' positions, laid out again only from the first row whose height
  // changed since: a frame of a streamed reply lays out its own row, not the
  // thousands above it.
  const laidOut = useRef({ keys: [] as readonly string[], estimate: -1, offsets: [0], changedFrom: 0 });
  const layout = (nowKeys: readonly string[]) => {
    const held = laidOut.current;
    const estimate = estimated();
    if (held.keys !== nowKeys || held.estimate !== estimate) {
      laidOut.current = { keys: nowKeys, estimate, offsets: layoutRows(nowKeys, heights.current, estimate), changedFrom: Infinity };
    } else if (held.changedFrom < nowKeys.length) {
      relayoutFrom(held.offsets, nowKeys, heights.current, estimate, held.changedFrom);
      held.changedFrom = Infinity;
    }
    return laidOut.current.offsets;
  };
  const heightChanged = (index: number) => {
    laidOut.current.changedFrom = Math.min(laidOut.current.changedFrom, Number.isInteger(index) && index >= 0 ? index : 0);
  };

  const offsets = layout(keys);
  const latest = useRef({ keys, offsets });
  latest.current = { keys, offsets };

  const viewHeight = () => view.current.height || (typeof window === "undefined" ? 800 : window.innerHeight);
  const spanFor = (layout: number[]): Span => {
    const height = viewHeight();
    const top = sticking.current ? bottomOf(layout, height) : view.current.top;
    return keepDrawn(drawn.current, layout, top, height, Math.max(OVERSCAN_PX, height * 1.5));
  };
  const span = spanFor(offsets);
  drawn.current = span;
  const keptIndex = focused.current === null ? -1 : keys.indexOf(focused.current);
  const nextIndex = focusNext.current === null ? -1 : keys.indexOf(focusNext.current);
  const plan = drawPlan(offsets, span, [keptIndex, nextIndex]);
  const drawnPlan = useRef(plan);
  drawnPlan.current = plan;
  const kept = useRef([keptIndex, nextIndex]);
  kept.current = [keptIndex, nextIndex];

  // The feed's top in the scrolled content (the greeting or an attach error
  // may stand above it).
  const feedTop = () => {
    const box = scroller.current;
    const list = feed.current;
    if (!box || !list) return 0;
    return list.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  };

  // Reads the drawn rows' heights; true when any differs from what was
  // known. A hidden tab (no height) measures nothing.
  const measure = (): boolean => {
    const box = scroller.current;
    const list = feed.current;
    if (!box || !list || box.clientHeight === 0) return false;
    let changed = false;
    const seen = new Set<Element>();
    for (const child of Array.from(list.children)) {
      const key = (child as HTMLElement).dataset.rowKey;
      if (key === undefined) continue;
      const index = Number(child.getAttribute("aria-posinset")) - 1;
      seen.add(child);
      if (!observed.current.has(child)) rows.current?.observe(child);
      const height = child.getBoundingClientRect().height;
      const held = heights.current.get(key);
      if (held === undefined || Math.abs(held - height) > 0.5) {
        heights.current.set(key, height);
        heightChanged(index);
        changed = true;
      }
    }
    for (const element of observed.current) if (!seen.has(element)) rows.current?.unobserve(element);
    observed.current = seen;
    return changed;
  };

  const remember = () => {
    const box = scroller.current;
    if (!box) return;
    view.current.top = box.scrollTop - feedTop();
    const { keys: nowKeys, offsets: nowOffsets } = latest.current;
    anchor.current = anchorAt(nowKeys, nowOffsets, view.current.top);
  };

  // After the rows are in place: to the end while sticking, else back to
  // the anchor's row.
  const place = () => {
    const box = scroller.current;
    if (!box || box.clientHeight === 0) return;
    if (sticking.current) {
      box.scrollTop = box.scrollHeight;
      placedTop.current = box.scrollTop;
    } else if (anchor.current) {
      const top = topForAnchor(anchor.current, latest.current.keys, latest.current.offsets);
      if (top !== null) {
        const target = top + feedTop();
        if (Math.abs(box.scrollTop - target) > 0.5) box.scrollTop = target;
      }
    }
    remember();
  };

  // Whether the view needs rows that are not in the page. Rows in the page
  // that it no longer needs (those left at the top as a reply grows at the
  // end) are taken out at the next drawing, not by a drawing of their own.
  const rowsMissing = () => !covers(drawn.current, spanFor(latest.current.offsets));

  const rows = useRef<ResizeObserver | null>(null);
  const outer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    // A row that changes size by itself (a step opened, a late font): the
    // column is drawn again at once, before the frame is shown.
    rows.current = new ResizeObserver(() => {
      if (!measure()) return;
      if (relaid()) flushSync(redraw);
      else place();
    });
    outer.current = new ResizeObserver(() => {
      const box = scroller.current;
      if (!box) return;
      const width = box.clientWidth;
      // Another width wraps every row anew: what was measured no longer holds.
      if (width !== view.current.width) {
        heights.current.clear();
        heightChanged(0);
      }
      view.current.width = width;
      view.current.height = box.clientHeight;
      flushSync(redraw);
    });
    if (scroller.current) outer.current.observe(scroller.current);
    return () => {
      rows.current?.disconnect();
      outer.current?.disconnect();
      observed.current.clear();
    };
  }, []);

  // After new heights: true when the column must be drawn again (its gaps
  // or rows differ); otherwise the new heights are taken as they are, as a
  // streamed reply growing at the end needs no other change.
  const relaid = () => {
    const { keys: nowKeys } = latest.current;
    const next = layout(nowKeys);
    latest.current = { keys: nowKeys, offsets: next };
    const needed = spanFor(next);
    const span = covers(drawn.current, needed) ? drawn.current : needed;
    return !samePlan(drawPlan(next, span, kept.current), drawnPlan.current);
  };

  useLayoutEffect(() => {
    // Rows drawn for the first time or grown: draw again with their heights
    // before the frame is shown; then settle the scroll position.
    if (measure() && relaid()) return redraw();
    place();
    if (rowsMissing()) return redraw();
    const next = focusNext.current;
    if (next !== null) {
      focusNext.current = null;
      const element = feed.current?.querySelector<HTMLElement>(`[data-row-key="${CSS.escape(next)}"]`);
      element?.focus();
    }
  });

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight <= STICK_PX;
    // A scroll event comes a frame after the scroll. A view that is still
    // where the column put it was not moved by the person: what lies below
    // it now grew since (a turn opening its steps as it ends), and the view
    // goes on following the end.
    const movedUp = box.scrollTop < placedTop.current - 0.5;
    const following = sticking.current && !movedUp;
    sticking.current = atEnd || following;
    if (following && !atEnd) place();
    remember();
    if (rowsMissing()) redraw();
  };

  // Page Down and Page Up on a row move the focus to the next or previous.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "PageDown" && event.key !== "PageUp") return;
    const row = event.target as HTMLElement;
    const key = row.dataset?.rowKey;
    if (key === undefined || row.parentElement !== feed.current) return;
    const index = keys.indexOf(key) + (event.key === "PageDown" ? 1 : -1);
    if (index < 0 || index >= keys.length) return;
    event.preventDefault();
    sticking.current = false;
    focusNext.current = keys[index]!;
    redraw();
  };

  const rowOf = (target: EventTarget | null) => {
    const element = target instanceof Element ? target.closest<HTMLElement>("[data-row-key]") : null;
    return element && element.parentElement === feed.current ? (element.dataset.rowKey ?? null) : null;
  };

  return (
    <RowMemory>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" onScroll={onScroll}>
        <div className="mx-auto flex max-w-3xl flex-col gap-4 px-4 py-4">
          {header}
          {items.length > 0 && (
            <div
              ref={feed}
              role="feed"
              aria-label={label}
              aria-busy={busy}
              className="flex flex-col"
              onKeyDown={onKeyDown}
              onFocus={(event) => {
                focused.current = rowOf(event.target);
              }}
              onBlur={(event) => {
                if (!rowOf(event.relatedTarget)) focused.current = null;
              }}
            >
              {plan.map((piece, at) => {
                // Entry ids never hold a control character.
                if (piece.kind === "gap") return <div key={`\u0000gap${at}`} aria-hidden style={{ height: piece.height }} />;
                const item = items[piece.index]!;
                return (
                  <article
                    key={item.key}
                    data-row-key={item.key}
                    aria-posinset={piece.index + 1}
                    aria-setsize={items.length}
                    tabIndex={-1}
                    className={cn("flex flex-col rounded-md outline-none focus-visible:ring-2 focus-visible:ring-accent", piece.index > 0 && "pt-4")}
                  >
                    {renderItem(item, piece.index)}
                  </article>
                );
              })}
            </div>
          )}
          {footer}
        </div>
      </div>
    </RowMemory>
  );
}
