// The terminal pane and the panel side by side, with a divider that drags
// the pane's width (snapping to 80 and 120 columns) and resets it on a
// double-click (back to the default, which gives an empty panel's room to
// the pane). While the panel is expanded the pane and divider hide.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { cn } from "../../../kit";
import { FALLBACK_CELL, columnsFor, draggedPaneWidth, shownPaneWidth, storedPaneWidth, storePaneWidth, type Cell } from "../geometry";
import { terminalCell } from "../terminal/font";

export function Divider({ expanded, panelEmpty, pane, panel }: { expanded: boolean; panelEmpty: boolean; pane: ReactNode; panel: ReactNode }) {
  const { t } = useLingui();
  const body = useRef<HTMLDivElement>(null);
  const paneRef = useRef<HTMLElement>(null);
  const [bodyWidth, setBodyWidth] = useState(0);
  const [stored, setStored] = useState(storedPaneWidth);
  const [dragged, setDragged] = useState<number | null>(null);
  const [cell, setCell] = useState<Cell>(FALLBACK_CELL);

  useEffect(() => {
    void terminalCell().then(setCell);
    const element = body.current;
    if (!element) return;
    // The body's width as laid out, parts of a pixel included: a rounded
    // one would leave the panel a pixel more or less than it keeps.
    const measure = () => setBodyWidth(element.getBoundingClientRect().width);
    const watch = new ResizeObserver(measure);
    watch.observe(element);
    measure();
    return () => watch.disconnect();
  }, []);

  const width = dragged ?? shownPaneWidth(stored, bodyWidth, panelEmpty);
  const cols = columnsFor(width, cell);
  const drag = (event: React.PointerEvent) => {
    const left = paneRef.current?.getBoundingClientRect().left ?? 0;
    setDragged(draggedPaneWidth(event.clientX - left, bodyWidth, cell));
  };

  return (
    <div ref={body} className="flex min-h-0 flex-1">
      <section ref={paneRef} className={cn("flex min-w-0 shrink-0 flex-col", expanded && "hidden")} style={{ width }}>
        {pane}
      </section>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={t`Resize terminals and panel`}
        title={t`Drag to resize · double-click to reset`}
        className={cn("relative w-px shrink-0 cursor-col-resize bg-border before:absolute before:inset-y-0 before:-left-1 before:w-2", expanded && "hidden")}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.currentTarget.setPointerCapture(event.pointerId);
          drag(event);
        }}
        onPointerMove={(event) => {
          if (dragged !== null) drag(event);
        }}
        onPointerUp={() => {
          if (dragged === null) return;
          storePaneWidth(dragged);
          setStored(Math.round(dragged));
          setDragged(null);
        }}
        onDoubleClick={() => {
          storePaneWidth(null);
          setStored(null);
        }}
      >
        {dragged !== null && (
          <span className="absolute top-2 left-2 z-20 rounded bg-text px-1.5 py-0.5 text-xs whitespace-nowrap text-bg">{plural(cols, { one: "# column", other: "# columns" })}</span>
        )}
      </div>
      <aside className="flex min-w-[420px] flex-1 flex-col">{panel}</aside>
    </div>
  );
}
