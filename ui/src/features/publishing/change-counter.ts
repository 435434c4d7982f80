// A counter for the whole interface that moves whenever some kind of record
// changes, so that every screen showing such records reloads.
import { useSyncExternalStore } from "react";

export function createChangeCounter() {
  let changes = 0;
  const listeners = new Set<() => void>();
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  const current = () => changes;
  return {
    note(): void {
      changes += 1;
      for (const listener of [...listeners]) listener();
    },
    subscribe,
    current,
    useChanges: () => useSyncExternalStore(subscribe, current),
  };
}
