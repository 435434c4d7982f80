// One counter for the whole interface that moves whenever publication
// requests change, so every screen showing them reloads.
import { useSyncExternalStore } from "react";

let changes = 0;
const listeners = new Set<() => void>();

export function notePublicationRequestsChanged(): void {
  changes += 1;
  for (const listener of [...listeners]) listener();
}

export function subscribePublicationRequestsChanges(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const publicationRequestsChanges = () => changes;

export const usePublicationRequestsChanges = () => useSyncExternalStore(subscribePublicationRequestsChanges, publicationRequestsChanges);
