// The hooks screens read the visibility stores with: each reads its value
// and starts the first load.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { inDesktopApp } from "../../../api/visibility";
import { answersOf, answersStore, loadAnswers, type AnswersRead } from "./answers";
import { askBoundsOf, askBoundsStore, boundsReloadDelay, loadAskBounds } from "./ask-bounds";
import { askingOf, readAsking, subscribeAsking } from "./asking";
import { loadAssistants, useAssistantsRead, type AssistantsRead } from "./assistants";
import { auditSnapshotsOf, auditSnapshotsStore, loadAuditSnapshots, type AuditSnapshotsRead } from "./audit-snapshots";
import type { Fetcher } from "./snapshots";
import { loadVisibilityState, subscribeVisibilityState, visibilityStateOf, visibilityStateStore, type VisibilityStateRead } from "./visibility-state";

export function useVisibilityState(projectId: string): VisibilityStateRead {
  const read = useSyncExternalStore(subscribeVisibilityState, () => visibilityStateOf(projectId));
  useEffect(() => {
    if (!visibilityStateStore.has(projectId)) void loadVisibilityState(projectId);
  }, [projectId]);
  return read;
}

export type AuditSnapshots = AuditSnapshotsRead & { reload: () => void };

export function useAuditSnapshots(projectId: string, fetcher: Fetcher): AuditSnapshots {
  const read = useSyncExternalStore(auditSnapshotsStore.subscribe, () => auditSnapshotsOf(projectId));
  useEffect(() => {
    void loadAuditSnapshots(projectId, fetcher);
  }, [projectId, fetcher]);
  const reload = useCallback(() => void loadAuditSnapshots(projectId, fetcher), [projectId, fetcher]);
  return { ...read, reload };
}

export type Answers = AnswersRead & { reload: () => void };

export function useAnswers(projectId: string, fetcher: Fetcher): Answers {
  const read = useSyncExternalStore(answersStore.subscribe, () => answersOf(projectId));
  useEffect(() => {
    void loadAnswers(projectId, fetcher);
  }, [projectId, fetcher]);
  const reload = useCallback(() => void loadAnswers(projectId, fetcher), [projectId, fetcher]);
  return { ...read, reload };
}

export function useAsking(projectId: string) {
  const progress = useSyncExternalStore(subscribeAsking, () => askingOf(projectId));
  useEffect(() => readAsking(projectId), [projectId]);
  return progress;
}

// Loaded on mount and again whenever the window gains focus.
export function useAssistants(): AssistantsRead {
  const read = useAssistantsRead();
  useEffect(() => {
    void loadAssistants();
    const onFocus = () => void loadAssistants();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  return read;
}

// Loaded on mount, on focus, and a second after the earliest bound frees up.
export function useAskBounds(projectId: string) {
  const bounds = useSyncExternalStore(askBoundsStore.subscribe, () => askBoundsOf(projectId));
  useEffect(() => {
    if (!inDesktopApp()) return;
    void loadAskBounds(projectId);
    const onFocus = () => void loadAskBounds(projectId);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [projectId]);
  useEffect(() => {
    const delay = boundsReloadDelay(bounds, Date.now());
    if (delay === null) return;
    const timer = setTimeout(() => void loadAskBounds(projectId), delay);
    return () => clearTimeout(timer);
  }, [projectId, bounds]);
  return bounds;
}

// The changes waiting in a project's Visibility, for counts beside it; 0
// without a project or outside the desktop app.
export function useVisibilityPending(projectId: string | null): number {
  const read = useSyncExternalStore(subscribeVisibilityState, () => (projectId ? visibilityStateOf(projectId) : undefined));
  useEffect(() => {
    if (projectId && !visibilityStateStore.has(projectId)) void loadVisibilityState(projectId);
  }, [projectId]);
  return read?.state?.pending ?? 0;
}
