// The project's visibility state as the desktop app keeps it (settings, the
// site folder's inspection, proposals, declined and dismissed), one entry per
// project, reloaded whenever the app reports a change for that project.
import { inDesktopApp, onVisibilityChanged, visibilityCommands, type VisibilityState } from "../../../api/visibility";
import { coalescedLoads, keyedStore } from "./keyed-store";
import { loadErrorText } from "../../../app/helpers";

export interface VisibilityStateRead {
  status: "browser" | "loading" | "ready" | "error";
  state: VisibilityState | null;
  error: string;
}

const store = keyedStore<VisibilityStateRead>();
const loads = coalescedLoads();
const afterLoad = new Set<(projectId: string, state: VisibilityState) => void>();

const BROWSER: VisibilityStateRead = { status: "browser", state: null, error: "" };
const LOADING: VisibilityStateRead = { status: "loading", state: null, error: "" };

export const visibilityStateOf = (projectId: string): VisibilityStateRead => store.get(projectId) ?? (inDesktopApp() ? LOADING : BROWSER);

// Lets the audit store look for a newer audit after each state load without
// the two modules importing each other.
export function onVisibilityStateLoaded(callback: (projectId: string, state: VisibilityState) => void): () => void {
  afterLoad.add(callback);
  return () => afterLoad.delete(callback);
}

// A load during a load waits for it and then loads once more; callers during
// that wait share the one follow-up.
export function loadVisibilityState(projectId: string): Promise<void> {
  if (!inDesktopApp()) return Promise.resolve();
  if (!store.has(projectId)) store.set(projectId, LOADING);
  return loads.run(
    projectId,
    async () => {
      try {
        const state = await visibilityCommands.state(projectId);
        store.set(projectId, { status: "ready", state, error: "" });
        for (const callback of [...afterLoad]) callback(projectId, state);
      } catch (failure) {
        const held = store.get(projectId);
        store.set(projectId, { status: "error", state: held?.state ?? null, error: loadErrorText(failure) });
      }
    },
    true,
  );
}

let stopChanges: (() => void) | null = null;
let subscribers = 0;

function watchChanges(): () => void {
  if (subscribers++ === 0 && inDesktopApp())
    stopChanges = onVisibilityChanged((projectId) => {
      if (store.has(projectId) || loads.inFlight(projectId)) void loadVisibilityState(projectId);
    });
  return () => {
    if (--subscribers === 0) {
      stopChanges?.();
      stopChanges = null;
    }
  };
}

// One listener for every project while any screen reads a state.
export function subscribeVisibilityState(listener: () => void): () => void {
  const stopStore = store.subscribe(listener);
  const stopWatch = watchChanges();
  return () => {
    stopStore();
    stopWatch();
  };
}

export const visibilityStateStore = store;
export const resetVisibilityStateStore = () => {
  store.clear();
  loads.clear();
};
