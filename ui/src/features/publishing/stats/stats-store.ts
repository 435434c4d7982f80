// One store of counts per signed-in person: the latest item of each target
// (a newer read wins over an older one that arrives later), the note the
// last refresh left for a target, and the accounts this computer was refused for.
import { useSyncExternalStore } from "react";
import { errorCode } from "../../content/error-texts";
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
    // A refresh the backend turned away because this computer's sign-in for
    // an account was declared lost: those accounts aren't tried again from
    // here until the channels change.
    refuseAfter(failure: unknown, group: readonly StatsItem[]): void {
      const pairs = refusedAccounts(failure, group);
      for (const { connectionId, destinationId } of pairs) refused.add(`${connectionId}|${destinationId}`);
      if (pairs.length > 0) changed();
    },
    isRefused: (connectionId: string, destinationId: string) => refused.has(`${connectionId}|${destinationId}`),
    // The channels changed: what the last refresh said no longer holds.
    channelsChanged(): void {
      notes.clear();
      refused.clear();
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

// The accounts of a group that a lost authorization names (every account of
// the group when the answer names none).
export function refusedAccounts(failure: unknown, group: readonly StatsItem[]): { connectionId: string; destinationId: string }[] {
  if (errorCode(failure) !== "channel_authorization_lost") return [];
  const details = ((failure as { body?: { details?: { connectionIds?: unknown; destinationIds?: unknown } } }).body?.details ?? {}) as { connectionIds?: unknown; destinationIds?: unknown };
  const ids = (value: unknown) => new Set(Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);
  const connections = ids(details.connectionIds);
  const destinations = ids(details.destinationIds);
  const named = connections.size + destinations.size > 0;
  return group
    .filter((item) => !named || connections.has(item.connectionId) || destinations.has(item.destinationId))
    .map(({ connectionId, destinationId }) => ({ connectionId, destinationId }));
}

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
