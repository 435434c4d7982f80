// The answer assistants this computer can ask, one list for the whole app.
import { useSyncExternalStore } from "react";
import { inDesktopApp, visibilityCommands, type AssistantChoice } from "../../../api/visibility";
import { loadErrorText } from "../../../app/helpers";

export interface AssistantsRead {
  status: "browser" | "loading" | "ready" | "error";
  list: AssistantChoice[];
  error: string;
}

let read: AssistantsRead = { status: inDesktopApp() ? "loading" : "browser", list: [], error: "" };
let call: Promise<void> | null = null;
const listeners = new Set<() => void>();

function set(next: AssistantsRead) {
  read = next;
  for (const listener of [...listeners]) listener();
}

export const assistantsRead = () => read;

export function subscribeAssistants(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Callers share the call in flight; a failure keeps the list it had.
export function loadAssistants(): Promise<void> {
  if (!inDesktopApp()) {
    if (read.status !== "browser") set({ status: "browser", list: [], error: "" });
    return Promise.resolve();
  }
  if (call) return call;
  call = visibilityCommands
    .assistants()
    .then(
      (list) => set({ status: "ready", list: Array.isArray(list) ? list : [], error: "" }),
      (failure) => set({ ...read, status: "error", error: loadErrorText(failure) }),
    )
    .finally(() => {
      call = null;
    });
  return call;
}

export const useAssistantsRead = () => useSyncExternalStore(subscribeAssistants, assistantsRead);

export const resetAssistantsStore = () => {
  call = null;
  read = { status: inDesktopApp() ? "loading" : "browser", list: [], error: "" };
};
