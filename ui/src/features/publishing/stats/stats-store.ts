// One store of counts per signed-in person: the latest item of each target
// (a newer read wins over an older one that arrives later), the note the
// last refresh left for a target, and the accounts this computer was refused for.
import { useSyncExternalStore } from "react";
import type { RefreshResult, StatsItem } from "./stats-records";

const NOTED = new Set(["authorize_on_this_computer", "token_expiring", "rate_limited", "temporary_failure"]);

export function createStatsStore() {
  const items = new Map<string, { item: StatsItem; order: number }>();
  const notes = new Map<string, string>();
  const refused = new Set<string>(); // "connectionId|destinationId"
  const listeners = new Set<() => void>();
  let version = 0;
  let reads = 0;
  const changed = () => {
    version += 1;
    for (const listener of [...listeners]) listener();
  };
  return {
    // The order of a read, taken when it starts: answers merge by it.
    nextRead: () => ++reads,
    merge(read: readonly StatsItem[], order: number): void {
      for (const item of read) {
        const held = items.get(item.targetId);
        if (!held || held.order <= order) items.set(item.targetId, { item, order });
      }
      changed();
    },
    // A refresh's outcome per target; quiet ones (the background's) keep the notes.
    note(results: readonly RefreshResult[], quiet = false): void {
      if (quiet) return;
      for (const result of results) {
        if (result.reason && NOTED.has(result.reason)) notes.set(result.targetId, result.reason);
        else notes.delete(result.targetId);
      }
      changed();
    },
    refuse(connectionId: string, destinationId: string): void {
      refused.add(`${connectionId}|${destinationId}`);
      changed();
    },
    isRefused: (connectionId: string, destinationId: string) => refused.has(`${connectionId}|${destinationId}`),
    // The channels changed: what the last refresh said no longer holds.
    channelsChanged(): void {
      notes.clear();
      changed();
    },
    item: (targetId: string) => items.get(targetId)?.item,
    noteOf: (targetId: string) => notes.get(targetId),
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    version: () => version,
  };
}

export type StatsStore = ReturnType<typeof createStatsStore>;

const stores = new Map<string, StatsStore>();

export function statsStoreFor(userId: string): StatsStore {
  let store = stores.get(userId);
  if (!store) {
    store = createStatsStore();
    stores.set(userId, store);
  }
  return store;
}

export function useStatsStore(userId: string): StatsStore {
  const store = statsStoreFor(userId);
  useSyncExternalStore(store.subscribe, store.version);
  return store;
}
