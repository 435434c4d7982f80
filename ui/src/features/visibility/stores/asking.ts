// The newest ask progress of each project, as the desktop app reports it.
import { inDesktopApp, onAsking, visibilityCommands, type AskProgress } from "../../../api/visibility";
import { keyedStore } from "./keyed-store";

const store = keyedStore<AskProgress | null>();
const asked = new Set<string>();
let stopEvents: (() => void) | null = null;
let subscribers = 0;

export const askingOf = (projectId: string) => store.get(projectId) ?? null;

export function subscribeAsking(listener: () => void): () => void {
  const stop = store.subscribe(listener);
  if (subscribers++ === 0 && inDesktopApp()) stopEvents = onAsking((progress) => store.set(progress.projectId, progress));
  return () => {
    stop();
    if (--subscribers === 0) {
      stopEvents?.();
      stopEvents = null;
    }
  };
}

// Asked once per project in this run of the app; an event that came first
// is newer than the answer and is kept. A failed call may be tried again.
export function readAsking(projectId: string): void {
  if (!inDesktopApp() || asked.has(projectId)) return;
  asked.add(projectId);
  visibilityCommands.asking(projectId).then(
    (progress) => {
      if (!store.has(projectId)) store.set(projectId, progress ?? null);
    },
    () => asked.delete(projectId),
  );
}

export const askingStore = store;
export const resetAskingStore = () => {
  store.clear();
  asked.clear();
};
