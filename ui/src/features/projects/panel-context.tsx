// What every project panel reads: the panels' value, the guard against
// losing unsaved changes, and the footers that ask about them. The sheets
// the provider opens import this, never the provider itself.
import { createContext, useContext, useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { Trans } from "@lingui/react/macro";
import { Button, Notice } from "../../kit";
import { useStackSheet, SheetFooter } from "../../kit/sheets/StackSheet";
import type { LifecycleAction, ProjectRecord } from "./records";

type Check = () => boolean;
interface Pending {
  panelId: string;
  proceed: () => void;
}

export class GuardStore {
  dirty = new Map<string, Check>();
  // Panels whose footer is drawn: only there can the question be seen.
  askers = new Set<string>();
  private pending: Pending | null = null;
  private listeners = new Set<() => void>();
  get = () => this.pending;
  set = (next: Pending | null) => {
    this.pending = next;
    for (const listener of this.listeners) listener();
  };
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  // Stops (true) when one of the panels holds unsaved changes, after asking
  // in its footer. A question nobody can see never blocks a close.
  check(ids: string[], proceed: () => void): boolean {
    const pending = this.pending;
    if (pending) {
      if (ids.includes(pending.panelId) && this.askers.has(pending.panelId)) return true;
      this.set(null);
    }
    for (const id of ids) {
      if (this.askers.has(id) && this.dirty.get(id)?.()) {
        this.set({ panelId: id, proceed });
        return true;
      }
    }
    return false;
  }
}

export interface ProjectPanelsValue {
  openPanel: (title: () => string, render: (panelId: string) => ReactNode, parentId?: string, width?: number, key?: string) => void;
  locked: boolean;
  openEditor: (project?: ProjectRecord, parentId?: string) => void;
  openConflict: (parentId: string) => void;
  openLifecycle: (project: ProjectRecord, action: LifecycleAction, parentId?: string) => void;
  close: (panelId: string) => void;
  // Closes the open panel of that key; false when none is open.
  closeKeyed: (key: string) => boolean;
  // Closes a panel that holds nothing to lose once the sheets stand still; gives its cancel.
  dismiss: (panelId: string) => () => void;
  closeAll: () => void;
  // Titles an open panel anew (its state changed while open); the title
  // follows later changes of language too.
  retitle: (panelId: string, title: () => string) => void;
  // Runs the work once no sheet moves (none closing, the quiet time over),
  // unless the workspace pauses first; gives its cancel.
  whenSettled: (work: () => void) => () => void;
  guards: GuardStore;
}

export const PanelsContext = createContext<ProjectPanelsValue | null>(null);

export function useProjectPanels(): ProjectPanelsValue {
  const value = useContext(PanelsContext);
  if (!value) throw new Error("Project panels context is missing");
  return value;
}

// Whether the panel is the top one of the stack (one closing above it no
// longer counts): work that only matters while the person sees the panel
// waits while another sheet covers it. Outside a panel, always true.
export function usePanelOnTop(panelId?: string): boolean {
  const { panels } = useStackSheet();
  return panelId === undefined || panels.findLast((p) => !p.closing)?.id === panelId;
}

// While the panel's content is shown its check says whether it holds unsaved changes.
export function useUnsavedGuard(panelId: string, check: () => boolean) {
  const { guards } = useProjectPanels();
  const latest = useRef(check);
  latest.current = check;
  useEffect(() => {
    guards.dirty.set(panelId, () => latest.current());
    return () => {
      guards.dirty.delete(panelId);
      if (guards.get()?.panelId === panelId) guards.set(null);
    };
  }, [guards, panelId]);
}

export function PanelFooter({
  primary,
  onCancel,
  cancelDisabled,
  panelId,
}: {
  primary?: ReactNode;
  onCancel: () => void;
  cancelDisabled?: boolean;
  panelId: string;
}) {
  const { guards } = useProjectPanels();
  const pending = useSyncExternalStore(guards.subscribe, guards.get);
  const row = useRef<HTMLDivElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const asking = pending?.panelId === panelId;
  useEffect(() => {
    guards.askers.add(panelId);
    return () => {
      guards.askers.delete(panelId);
      if (guards.get()?.panelId === panelId) guards.set(null);
    };
  }, [guards, panelId]);
  useEffect(() => {
    if (!asking) return;
    row.current?.scrollIntoView({ block: "nearest" });
    keep.current?.focus();
  }, [asking]);
  if (asking) {
    return (
      <SheetFooter>
        <div ref={row} role="alert" className="flex w-full flex-wrap items-center gap-2">
          <span className="flex-1 text-sm font-medium">
            <Trans>Discard unsaved changes?</Trans>
          </span>
          <Button ref={keep} type="outlined" onClick={() => guards.set(null)}>
            <Trans>Keep editing</Trans>
          </Button>
          <Button
            danger
            onClick={() => {
              guards.dirty.delete(panelId);
              guards.set(null);
              pending.proceed();
            }}
          >
            <Trans>Discard</Trans>
          </Button>
        </div>
      </SheetFooter>
    );
  }
  return (
    <SheetFooter>
      {primary}
      <Button type="outlined" onClick={onCancel} disabled={cancelDisabled}>
        <Trans>Cancel</Trans>
      </Button>
    </SheetFooter>
  );
}

export function DiscardConfirmPanel({
  panelId,
  heading,
  text,
  discardLabel,
  onDiscard,
  disabled,
}: {
  panelId: string;
  heading: ReactNode;
  text: ReactNode;
  discardLabel: ReactNode;
  onDiscard: () => void;
  disabled?: boolean;
}) {
  const { close } = useProjectPanels();
  return (
    <div data-sheet-compact="" className="flex flex-col gap-3 px-5 pb-5">
      <h3 data-panel-focus="" tabIndex={-1} className="text-[15px] font-semibold">
        {heading}
      </h3>
      <Notice tone="warn">{text}</Notice>
      <div className="flex gap-2">
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Keep editing</Trans>
        </Button>
        <Button type="text" danger onClick={onDiscard} disabled={disabled}>
          {discardLabel}
        </Button>
      </div>
    </div>
  );
}
