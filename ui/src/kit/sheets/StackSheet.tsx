// A stack of side panels: each opens beside its parent, older ones fold into
// strips when the window is too narrow for all, and on small windows the
// stack becomes one bottom sheet that can be dragged.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronLeft, ChevronRight, Maximize2, PanelRightOpen, X } from "lucide-react";
import { cn } from "../cn";
import { descendants, dragHeight, panelWidth, settleSheet, unfoldedPanels, type WidthStep } from "./layout";
import "./sheets.css";
import { FaultBoundary } from "../feedback/FaultBoundary";

export const CLOSE_DELAY = 220;

export interface SheetEntry {
  id: string;
  parentId?: string;
  title: ReactNode;
  width?: number;
  extra?: ReactNode;
  content: ReactNode;
  initialWidthStep?: WidthStep;
}

export interface StackEntry extends SheetEntry {
  widthStep: WidthStep;
  closing: boolean;
}

export interface SheetLabels {
  close: string;
  back: string;
  expand: string;
  fullWidth: string;
}

export interface StackSheetApi {
  panels: StackEntry[];
  push: (entry: SheetEntry) => void;
  pop: () => void;
  close: (index: number) => void;
  closeById: (id: string) => void;
  clear: () => void;
  setWidthStep: (id: string, step: WidthStep) => void;
  // A new title for a panel, in place: nothing above it closes.
  retitle: (id: string, title: ReactNode) => void;
}

const Context = createContext<StackSheetApi | null>(null);

export function useStackSheet(): StackSheetApi {
  const value = useContext(Context);
  if (!value) throw new Error("useStackSheet used outside StackSheet");
  return value;
}

export function useNarrowWindow(threshold = 768): boolean {
  const [narrow, setNarrow] = useState(() => innerWidth < threshold);
  useEffect(() => {
    const follow = () => setNarrow(innerWidth < threshold);
    follow();
    addEventListener("resize", follow);
    return () => removeEventListener("resize", follow);
  }, [threshold]);
  return narrow;
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ w: innerWidth, h: innerHeight }));
  useEffect(() => {
    const follow = () => setSize({ w: innerWidth, h: innerHeight });
    addEventListener("resize", follow);
    return () => removeEventListener("resize", follow);
  }, []);
  return size;
}


export interface StackSheetProps {
  children?: ReactNode;
  isMobile: boolean;
  onEmpty?: () => void;
  initialHeight?: "large" | "medium";
  side?: "right" | "left";
  labels: SheetLabels;
  // Pixels at the window's far edge that older panels leave to the page
  // (see unfoldedPanels); none by default.
  reserve?: number;
}

export function StackSheet({ children, isMobile, onEmpty, initialHeight = "large", side = "right", labels, reserve = 0 }: StackSheetProps) {
  const [entries, setEntries] = useState<StackEntry[]>([]);
  const [height, setHeight] = useState(initialHeight);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const emptied = useRef(onEmpty);
  emptied.current = onEmpty;

  const later = (remove: (held: StackEntry[]) => StackEntry[]) => setTimeout(() => setEntries(remove), CLOSE_DELAY);

  const push = useCallback(
    (entry: SheetEntry) => {
      setEntries((held) => {
        if (held.length === 0) setHeight(initialHeight);
        const fresh: StackEntry = { ...entry, widthStep: entry.initialWidthStep ?? 0, closing: false };
        const at = held.findIndex((e) => e.id === entry.id);
        return at >= 0 ? [...held.slice(0, at), fresh] : [...held, fresh];
      });
    },
    [initialHeight],
  );
  const close = useCallback((index: number) => {
    setEntries((held) => held.map((e, i) => (i >= index ? { ...e, closing: true } : e)));
    later((held) => held.slice(0, index));
  }, []);
  const pop = useCallback(() => close(Math.max(0, entriesRef.current.length - 1)), [close]);
  const closeById = useCallback((id: string) => {
    if (!entriesRef.current.some((e) => e.id === id)) return;
    setEntries((held) => {
      const gone = descendants(held, id);
      return held.map((e) => (gone.has(e.id) ? { ...e, closing: true } : e));
    });
    later((held) => held.filter((e) => !e.closing));
  }, []);
  const clear = useCallback(() => close(0), [close]);
  const setWidthStep = useCallback((id: string, step: WidthStep) => {
    setEntries((held) => held.map((e) => (e.id === id ? { ...e, widthStep: step } : e)));
  }, []);

  const retitle = useCallback((id: string, title: ReactNode) => {
    setEntries((held) => (held.some((e) => e.id === id && e.title !== title) ? held.map((e) => (e.id === id ? { ...e, title } : e)) : held));
  }, []);

  const count = entries.length;
  const hadPanels = useRef(false);
  useEffect(() => {
    if (count === 0 && hadPanels.current) emptied.current?.();
    hadPanels.current = count > 0;
  }, [count]);

  const api = useMemo<StackSheetApi>(
    () => ({ panels: entries, push, pop, close, closeById, clear, setWidthStep, retitle }),
    [entries, push, pop, close, closeById, clear, setWidthStep, retitle],
  );
  return (
    <Context.Provider value={api}>
      {children}
      {isMobile ? (
        <BottomSheet entries={entries} height={height} setHeight={setHeight} labels={labels} pop={pop} close={close} />
      ) : (
        <WideStack entries={entries} side={side} reserve={reserve} labels={labels} close={close} closeById={closeById} setWidthStep={setWidthStep} />
      )}
    </Context.Provider>
  );
}

function WideStack({
  entries,
  side,
  reserve,
  labels,
  close,
  closeById,
  setWidthStep,
}: {
  entries: StackEntry[];
  side: "right" | "left";
  reserve: number;
  labels: SheetLabels;
  close: (index: number) => void;
  closeById: (id: string) => void;
  setWidthStep: (id: string, step: WidthStep) => void;
}) {
  const { w } = useWindowSize();
  const widths = useMemo(() => entries.map((e) => panelWidth(e.width ?? 440, e.widthStep, entries.length, w)), [entries, w]);
  const unfolded = useMemo(() => unfoldedPanels(widths, w, reserve), [widths, w, reserve]);
  if (entries.length === 0) return null;
  return (
    <div className="stack-sheet-layer" data-side={side}>
      {entries.map((entry, i) => {
        const open = unfolded.has(i);
        const title = typeof entry.title === "string" ? entry.title : undefined;
        return (
          <section
            key={entry.id}
            className="stack-sheet-panel"
            data-panel-id={entry.id}
            data-folded={open ? undefined : ""}
            data-closing={entry.closing || undefined}
            aria-label={title}
            style={{ width: open ? widths[i] : 44 }}
          >
            <button
              type="button"
              className="stack-sheet-strip"
              data-sheet-strip=""
              title={title}
              aria-hidden={open || undefined}
              tabIndex={open ? -1 : 0}
              onClick={() => close(i + 1)}
            >
              <ChevronLeft size={16} aria-hidden />
              <span className="stack-sheet-strip-title">{entry.title}</span>
            </button>
            <div className="stack-sheet-content" inert={!open} aria-hidden={!open || undefined}>
              <header className="stack-sheet-header">
                <h2 className="stack-sheet-title">{entry.title}</h2>
                {entry.extra}
                {([1, 2] as const).map((step) => (
                  <button
                    key={step}
                    type="button"
                    className="stack-sheet-button"
                    aria-label={step === 1 ? labels.expand : labels.fullWidth}
                    title={step === 1 ? labels.expand : labels.fullWidth}
                    aria-pressed={entry.widthStep === step}
                    onClick={() => setWidthStep(entry.id, entry.widthStep === step ? 0 : step)}
                  >
                    {step === 1 ? <PanelRightOpen size={16} aria-hidden /> : <Maximize2 size={15} aria-hidden />}
                  </button>
                ))}
                <button type="button" className="stack-sheet-button" aria-label={labels.close} title={labels.close} onClick={() => closeById(entry.id)}>
                  <X size={16} aria-hidden />
                </button>
              </header>
              <div className="stack-sheet-body">
                <FaultBoundary className="px-5 pb-5">{entry.content}</FaultBoundary>
              </div>
            </div>
          </section>
        );
      })}
    </div>
  );
}

function BottomSheet({
  entries,
  height,
  setHeight,
  labels,
  pop,
  close,
}: {
  entries: StackEntry[];
  height: "large" | "medium";
  setHeight: (h: "large" | "medium") => void;
  labels: SheetLabels;
  pop: () => void;
  close: (index: number) => void;
}) {
  const open = entries.some((e) => !e.closing);
  const sheet = useRef<HTMLDivElement>(null);
  const drag = useRef<{ y: number; start: number; lastY: number; lastT: number; v: number } | null>(null);
  const { h } = useWindowSize();
  const topOpen = entries.findLastIndex((e) => !e.closing);

  const onPointerDown = (event: React.PointerEvent) => {
    if ((event.target as Element).closest("button, a, input, [role=button]")) return;
    const node = sheet.current;
    if (!node) return;
    drag.current = { y: event.clientY, start: node.getBoundingClientRect().height, lastY: event.clientY, lastT: event.timeStamp, v: 0 };
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
    node.style.transition = "none";
  };
  const onPointerMove = (event: React.PointerEvent) => {
    const d = drag.current;
    if (!d || !sheet.current) return;
    d.v = (event.clientY - d.lastY) / Math.max(event.timeStamp - d.lastT, 1);
    d.lastY = event.clientY;
    d.lastT = event.timeStamp;
    sheet.current.style.height = `${dragHeight(d.start, event.clientY - d.y, h)}px`;
  };
  const onPointerUp = (event: React.PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (!d || !sheet.current) return;
    sheet.current.style.transition = "";
    sheet.current.style.height = "";
    const outcome = settleSheet(d.start, event.clientY - d.y, d.v, h);
    if (outcome === "close") close(0);
    else setHeight(outcome);
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close(0)}>
      <Dialog.Portal>
        <Dialog.Overlay className="floating-sheet-backdrop" data-sheet-backdrop="" />
        <Dialog.Content ref={sheet} className="floating-sheet" data-height={height} aria-describedby={undefined}>
          <Dialog.Title className="sr-only">Sheet</Dialog.Title>
          {entries.map((entry, i) => {
            const place = entry.closing ? "out" : i === topOpen || (i === topOpen - 1 && entries[topOpen + 1]?.closing) ? "in" : i < topOpen ? "under" : "in";
            return (
              <section key={entry.id} className="floating-sheet-entry" data-panel-id={entry.id} data-place={place}>
                <div className="floating-sheet-grab" onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}>
                  <div className="floating-sheet-handle" aria-hidden />
                  <header className="stack-sheet-header">
                    {i > 0 && (
                      <button type="button" className="stack-sheet-button" aria-label={labels.back} title={labels.back} onClick={pop}>
                        <ChevronLeft size={16} aria-hidden />
                      </button>
                    )}
                    <h2 className="stack-sheet-title">{entry.title}</h2>
                    {entry.extra}
                  </header>
                </div>
                <div className="stack-sheet-body floating-sheet-body">
                  <FaultBoundary className="px-5 pb-5">{entry.content}</FaultBoundary>
                </div>
              </section>
            );
          })}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The button row at the bottom of a panel body.
export function SheetFooter({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={cn("sheet-footer", className)}>{children}</div>;
}

export function MenuRow({ icon, label, description, onClick }: { icon?: ReactNode; label: ReactNode; description?: ReactNode; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="flex w-full items-center gap-3 rounded-md px-3 py-2.5 text-left hover:bg-hover">
      <span className="flex shrink-0 text-muted [&>svg]:size-4">{icon}</span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-medium">{label}</span>
        {description !== undefined && <span className="truncate text-xs text-muted">{description}</span>}
      </span>
      <ChevronRight size={16} aria-hidden className="shrink-0 text-faint" />
    </button>
  );
}
