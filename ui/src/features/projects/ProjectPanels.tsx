// The workspace's one way to open side sheets: keyed panels, parents and
// children, the guard against losing unsaved changes, Escape and clicks,
// the input lock while sheets move, focus return, and the end of a draft
// whose sheet is gone.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { useStackSheet } from "../../kit/sheets/StackSheet";
import { descendants } from "../../kit/sheets/layout";
import { useRequestContext } from "../../app/RequestContext";
import { GuardStore, PanelsContext, type ProjectPanelsValue } from "./panel-context";
import { ConflictSheet, EditorSheet, LifecycleSheet } from "./ProjectSheets";
import { newDraft, type ProjectDraft } from "./records";

export const QUIET_MS = 280;
const INPUT_LOCKED_MARK = "projects-input-locked";
const FOCUS_TARGET = 'input:not([aria-hidden="true"]):not([type="hidden"]), textarea, [data-panel-focus]';
const HEADINGS = ["projects-heading", "content-heading", "assets-heading", "channels-heading", "publishing-heading"];
const DRAFT_SHEETS = [{ marker: "data-project-editor" }];

// An open list, menu or popup closes itself on Escape: the focus is in it,
// or on the expanded control that opened it. A control that only shows or
// hides a section (aria-expanded without a popup) leaves Escape to the sheets.
const OPEN_POPUP = '[role="combobox"][aria-expanded="true"], [aria-haspopup]:not([aria-haspopup="false"])[aria-expanded="true"], [role="menu"], [role="listbox"]';
const popupTakesEscape = (active: Element | null) => active?.closest(OPEN_POPUP) != null;

const nextFrame = (work: () => void) => requestAnimationFrame(() => work());
const focusTarget = (panelId: string) =>
  document.querySelector<HTMLElement>(`[data-project-panel="${panelId}"]`)?.querySelector<HTMLElement>(FOCUS_TARGET) ?? null;

// Sheet contents are drawn by the sheet stack, outside this provider: they
// read the live value through this store.
class LiveValue {
  value: ProjectPanelsValue | null = null;
  private listeners = new Set<() => void>();
  get = () => this.value;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  publish(value: ProjectPanelsValue) {
    if (this.value === value) return;
    this.value = value;
    for (const listener of this.listeners) listener();
  }
}

interface Side {
  opener: Element | null;
  title: () => string;
  key?: string;
}

export function ProjectPanels({ children }: { children: ReactNode }) {
  const { t, i18n } = useLingui();
  const sheet = useStackSheet();
  const context = useRequestContext();
  const { paused, setNotice, draftRef, setDraft } = context;
  const guards = useMemo(() => new GuardStore(), []);
  const live = useMemo(() => new LiveValue(), []);
  const side = useRef(new Map<string, Side>());
  // Keyed panels pushed but not yet drawn (key → panel id): a second open of
  // the same key before the stack renders finds the first instead of pushing twice.
  const drawing = useRef(new Map<string, string>());
  const quietUntil = useRef(0);
  const panelsRef = useRef(sheet.panels);
  panelsRef.current = sheet.panels;
  const pausedRef = useRef(paused);
  pausedRef.current = paused;

  const locked = sheet.panels.some((p) => p.closing);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const quiet = () => performance.now() < quietUntil.current;
  const refused = () => pausedRef.current || lockedRef.current || quiet();
  // The page body carries a mark for as long as input is locked, so that
  // whoever drives the page (the browser tests) can wait for the lock to
  // lift instead of guessing how long it lasts.
  const lockMarkTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const markLock = () => {
    clearTimeout(lockMarkTimer.current);
    const held = lockedRef.current || quiet();
    document.body.classList.toggle(INPUT_LOCKED_MARK, held);
    // A close lifts the lock by drawing the list again; the quiet time only by the clock.
    if (held && !lockedRef.current) lockMarkTimer.current = setTimeout(markLock, Math.max(0, quietUntil.current - performance.now()));
  };
  const startQuiet = () => {
    quietUntil.current = performance.now() + QUIET_MS;
    markLock();
  };
  useEffect(
    () => () => {
      clearTimeout(lockMarkTimer.current);
      document.body.classList.remove(INPUT_LOCKED_MARK);
    },
    [],
  );

  const isOpen = (id: string) => panelsRef.current.some((p) => p.id === id && !p.closing);
  const descendantsOf = (id: string) => [...descendants(panelsRef.current, id)];

  const wrap = useCallback(
    (panelId: string, content: ReactNode) => (
      <PanelBody panelId={panelId} guards={guards} live={live}>
        {content}
      </PanelBody>
    ),
    [guards, live],
  );

  const openPanel = useCallback<ProjectPanelsValue["openPanel"]>(
    (title, render, parentId, width = 460, key) => {
      if (refused()) return;
      if (parentId !== undefined && !isOpen(parentId)) return;
      if (key !== undefined) {
        const coming = drawing.current.get(key);
        if (coming !== undefined) {
          nextFrame(() => focusTarget(coming)?.focus());
          return;
        }
        const panels = panelsRef.current;
        const at = panels.findIndex((p) => !p.closing && side.current.get(p.id)?.key === key);
        if (at >= 0) {
          const keyed = panels[at]!;
          if (at === panels.length - 1) {
            nextFrame(() => focusTarget(keyed.id)?.focus());
            return;
          }
          const raise = () => {
            const still = panelsRef.current.find((p) => p.id === keyed.id);
            if (!still || still.closing || panelsRef.current.some((p) => p.closing)) return;
            startQuiet();
            sheet.push({ ...still, initialWidthStep: still.widthStep });
            setTimeout(() => focusTarget(keyed.id)?.focus(), 300);
          };
          const above = panels.slice(at + 1).map((p) => p.id).reverse();
          if (!guards.check(above, raise)) raise();
          return;
        }
      }
      const id = `project-panel-${crypto.randomUUID()}`;
      side.current.set(id, { opener: document.activeElement, title, key });
      if (key !== undefined) drawing.current.set(key, id);
      startQuiet();
      sheet.push({ id, parentId, title: title(), width, extra: <span data-project-panel-header="" />, content: wrap(id, render(id)) });
    },
    [sheet.push, guards, wrap],
  );

  const confirmedClose = useCallback(
    (id: string) => {
      if (!isOpen(id) || lockedRef.current || quiet()) return;
      startQuiet();
      sheet.closeById(id);
    },
    [sheet.closeById],
  );

  const close = useCallback(
    (id: string) => {
      if (!isOpen(id) || lockedRef.current || quiet()) return;
      const ids = descendantsOf(id).reverse();
      if (guards.check(ids, () => confirmedClose(id))) return;
      confirmedClose(id);
    },
    [guards, confirmedClose],
  );

  const closeKeyed = useCallback(
    (key: string) => {
      const open = panelsRef.current.find((p) => !p.closing && side.current.get(p.id)?.key === key);
      if (!open) return drawing.current.has(key);
      close(open.id);
      return true;
    },
    [close],
  );

  const whenSettled = useCallback((work: () => void) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = () => {
      if (pausedRef.current) return;
      if (lockedRef.current || quiet()) {
        timer = setTimeout(attempt, Math.max(20, quietUntil.current - performance.now()));
        return;
      }
      work();
    };
    attempt();
    return () => clearTimeout(timer);
  }, []);

  const dismiss = useCallback(
    (id: string) =>
      whenSettled(() => {
        if (!isOpen(id)) return;
        startQuiet();
        sheet.closeById(id);
      }),
    [whenSettled, sheet.closeById],
  );

  const closeAll = useCallback(() => {
    const panels = panelsRef.current;
    if (panels.length === 0 || panels.some((p) => p.closing)) return;
    startQuiet();
    sheet.clear();
  }, [sheet]);

  const openEditor = useCallback<ProjectPanelsValue["openEditor"]>(
    (project, parentId) => {
      if (refused()) return;
      const draft = draftRef.current as ProjectDraft | null;
      if (draft && draft.projectId !== project?.id) {
        setNotice(t`Save or explicitly discard your unsaved draft before editing another project.`);
        return;
      }
      if (!draft) {
        if (project?.archived) {
          setNotice(t`Archived projects are read-only. Restore the project before editing.`);
          return;
        }
        setDraft(newDraft(project ?? null) as unknown as Record<string, unknown>);
      }
      const open = panelsRef.current.find((p) => !p.closing && document.querySelector(`[data-project-panel="${p.id}"] [data-project-editor]`));
      if (open) {
        startQuiet();
        sheet.push({ ...open, initialWidthStep: open.widthStep });
        nextFrame(() => focusTarget(open.id)?.focus());
        return;
      }
      openPanel(project ? () => t`Edit project` : () => t`New project`, (id) => <EditorSheet panelId={id} />, parentId, 460);
    },
    [openPanel, draftRef, setDraft, setNotice, sheet.push, t],
  );

  const openConflict = useCallback(
    (parentId: string) => openPanel(() => t`Compare saved and local versions`, (id) => <ConflictSheet panelId={id} />, parentId, 600),
    [openPanel, t],
  );

  const openLifecycle = useCallback<ProjectPanelsValue["openLifecycle"]>(
    (project, action, parentId) => {
      if (draftRef.current) {
        setNotice(t`Save or discard your unsaved draft before changing a project’s lifecycle.`);
        return;
      }
      const title = () => (action === "archive" ? t`Archive project` : action === "restore" ? t`Restore project` : t`Delete project`);
      openPanel(title, (id) => <LifecycleSheet panelId={id} project={project} action={action} parentId={parentId} />, parentId, 380);
    },
    [openPanel, draftRef, setNotice, t],
  );

  // A pause clears the stack at once, without asking; drafts stay, even when
  // the person is back before the panels are gone.
  const clearedByPause = useRef(new Set<string>());
  useEffect(() => {
    if (paused && panelsRef.current.length > 0 && !panelsRef.current.some((p) => p.closing)) {
      clearedByPause.current = new Set(panelsRef.current.map((p) => p.id));
      sheet.clear();
    }
  }, [paused]);

  // After each change of the list: quiet time while closing, focus return,
  // drafts whose sheet is gone.
  const before = useRef<string[]>([]);
  useLayoutEffect(() => {
    const now = sheet.panels.map((p) => p.id);
    for (const [key, id] of drawing.current) if (now.includes(id)) drawing.current.delete(key);
    const closing = sheet.panels.some((p) => p.closing);
    if (closing) startQuiet();
    else markLock();
    document.body.classList.toggle("projects-closing", closing);
    const gone = before.current.filter((id) => !now.includes(id));
    before.current = now;
    if (gone.length === 0) return;
    const lastGone = gone[gone.length - 1]!;
    const opener = side.current.get(lastGone)?.opener ?? null;
    for (const id of gone) side.current.delete(id);
    const byPause = gone.every((id) => clearedByPause.current.has(id));
    for (const id of gone) clearedByPause.current.delete(id);
    if (pausedRef.current || byPause) return;
    nextFrame(() => {
      if (panelsRef.current.some((p) => p.closing)) return;
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
      else document.querySelector<HTMLElement>(HEADINGS.map((h) => `#${h}`).join(","))?.focus();
    });
    const draft = draftRef.current;
    if (draft && !draft.busy && !DRAFT_SHEETS.some((d) => document.querySelector(`[${d.marker}]`))) setDraft(null);
  });

  // Room marks on the page body.
  useLayoutEffect(() => {
    const body = document.body;
    const open = sheet.panels.length > 0;
    body.classList.toggle("projects-sheet-open", open);
    const measure = () => {
      const layer = document.querySelector(".stack-sheet-layer");
      if (!open) {
        body.style.removeProperty("--sheet-stack");
        delete body.dataset.sheetRoom;
        return;
      }
      if (!layer) {
        body.style.removeProperty("--sheet-stack");
        body.dataset.sheetRoom = "floating";
        return;
      }
      const left = layer.getBoundingClientRect().left;
      body.style.setProperty("--sheet-stack", `${Math.max(0, Math.round(innerWidth - left))}px`);
      const nav = document.getElementById("project-nav")?.getBoundingClientRect().right ?? 0;
      body.dataset.sheetRoom = left - nav < 360 ? "tight" : "wide";
    };
    measure();
    addEventListener("resize", measure);
    const timer = setTimeout(measure, QUIET_MS);
    return () => {
      removeEventListener("resize", measure);
      clearTimeout(timer);
    };
  }, [sheet.panels]);

  // New titles after a change of language.
  const language = i18n.locale;
  const seenLanguage = useRef(language);
  useEffect(() => {
    if (seenLanguage.current === language) return;
    seenLanguage.current = language;
    const panels = panelsRef.current;
    if (panels.some((p) => p.closing)) return;
    const from = panels.findIndex((p) => {
      const title = side.current.get(p.id)?.title;
      return title !== undefined && title() !== p.title;
    });
    if (from < 0) return;
    for (const p of panels.slice(from)) {
      const title = side.current.get(p.id)?.title;
      sheet.push({ ...p, title: title ? title() : p.title, initialWidthStep: p.widthStep });
    }
  }, [language]);

  // Escape and clicks that would close sheets are looked at first; while
  // sheets move, input is locked.
  useEffect(() => {
    const inReauth = (target: EventTarget | null) => target instanceof Element && target.closest(".project-reauth") !== null;
    const onKey = (event: KeyboardEvent) => {
      if (inReauth(event.target)) return;
      if (lockedRef.current || quiet()) {
        if (panelsRef.current.length > 0 || lockedRef.current) {
          event.preventDefault();
          event.stopImmediatePropagation();
        }
        return;
      }
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (popupTakesEscape(document.activeElement)) return;
      const panels = panelsRef.current;
      if (panels.length === 0) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (guards.get()) guards.set(null);
      else close(panels[panels.length - 1]!.id);
    };
    const onPointer = (event: Event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target || inReauth(target)) return;
      if (lockedRef.current || quiet()) {
        if (target.closest(".projects-workspace, [data-project-panel], .stack-sheet-panel, [data-sheet-backdrop], [data-project-panel-header]")) {
          event.preventDefault();
          event.stopImmediatePropagation();
        }
        return;
      }
    };
    const onClick = (event: MouseEvent) => {
      onPointer(event);
      if (event.defaultPrevented) return;
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const panels = panelsRef.current;
      const stop = () => {
        event.preventDefault();
        event.stopImmediatePropagation();
      };
      const panelOf = (el: Element) => el.closest<HTMLElement>("[data-panel-id]")?.dataset.panelId;
      const closeButton = target.closest(`button[aria-label="${t`Close panel`}"]`);
      if (closeButton) {
        const id = panelOf(closeButton);
        if (id && guards.check(descendantsOf(id).reverse(), () => confirmedClose(id))) stop();
        return;
      }
      const strip = target.closest("[data-sheet-strip]");
      if (strip) {
        const at = panels.findIndex((p) => p.id === panelOf(strip));
        if (at >= 0 && at + 1 < panels.length) {
          const above = panels.slice(at + 1).map((p) => p.id).reverse();
          const next = panels[at + 1]!.id;
          if (guards.check(above, () => confirmedClose(next))) stop();
        }
        return;
      }
      const back = target.closest(`button[aria-label="${t`Back to parent`}"]`);
      if (back && panels.length > 0) {
        const top = panels[panels.length - 1]!.id;
        if (guards.check([top], () => confirmedClose(top))) stop();
        return;
      }
      if (target.closest("[data-sheet-backdrop]")) {
        if (guards.check(panels.map((p) => p.id).reverse(), closeAll)) stop();
      }
    };
    addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("click", onClick, true);
    return () => {
      removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("click", onClick, true);
    };
  }, [guards, close, closeAll, confirmedClose, t]);

  const retitle = useCallback(
    (panelId: string, title: () => string) => {
      const held = side.current.get(panelId);
      if (!held) return;
      held.title = title;
      sheet.retitle(panelId, title());
    },
    [sheet.retitle],
  );
  const value = useMemo<ProjectPanelsValue>(
    () => ({ openPanel, locked, openEditor, openConflict, openLifecycle, close, closeKeyed, dismiss, closeAll, whenSettled, guards, retitle }),
    [openPanel, locked, openEditor, openConflict, openLifecycle, close, closeKeyed, dismiss, closeAll, whenSettled, guards, retitle],
  );
  if (live.value === null) live.value = value;
  useLayoutEffect(() => live.publish(value), [live, value]);
  return <PanelsContext.Provider value={value}>{children}</PanelsContext.Provider>;
}

function PanelBody({ panelId, guards, live, children }: { panelId: string; guards: GuardStore; live: LiveValue; children: ReactNode }) {
  const value = useSyncExternalStore(live.subscribe, live.get);
  return (
    <PanelsContext.Provider value={value}>
      <PanelContent panelId={panelId} guards={guards}>
        {children}
      </PanelContent>
    </PanelsContext.Provider>
  );
}

function PanelContent({ panelId, guards, children }: { panelId: string; guards: GuardStore; children: ReactNode }) {
  const { paused } = useRequestContext();
  const { panels } = useStackSheet();
  const closing = panels.some((p) => p.closing);
  useEffect(() => {
    if (paused) return;
    const frame = requestAnimationFrame(() => focusTarget(panelId)?.focus());
    return () => cancelAnimationFrame(frame);
  }, [paused, panelId]);
  useEffect(
    () => () => {
      guards.dirty.delete(panelId);
      if (guards.get()?.panelId === panelId) guards.set(null);
    },
    [guards, panelId],
  );
  return (
    <div className="project-sheet flex min-h-full flex-col" data-project-panel={panelId} inert={closing || paused}>
      {children}
    </div>
  );
}

