// One value per key that every screen shares: a subscribe function, a
// snapshot reader and a setter, for `useSyncExternalStore`.
import { useSyncExternalStore } from "react";

export interface KeyedStore<V> {
  get(key: string): V | undefined;
  has(key: string): boolean;
  set(key: string, value: V): void;
  subscribe(listener: () => void): () => void;
  use(key: string): V | undefined;
  // Drops every value; for tests and sign-out.
  clear(): void;
}

export function keyedStore<V>(): KeyedStore<V> {
  const values = new Map<string, V>();
  const listeners = new Set<() => void>();
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  return {
    get: (key) => values.get(key),
    has: (key) => values.has(key),
    set(key, value) {
      values.set(key, value);
      for (const listener of [...listeners]) listener();
    },
    subscribe,
    use: (key) => useSyncExternalStore(subscribe, () => values.get(key)),
    clear() {
      values.clear();
      for (const listener of [...listeners]) listener();
    },
  };
}

// Loads of one key never overlap: a caller during a load shares it, and a
// caller that needs fresh data queues one follow-up load, which every later
// caller shares, so a slower answer never overwrites a newer one.
export function coalescedLoads() {
  const running = new Map<string, Promise<void>>();
  const queued = new Map<string, Promise<void>>();
  const start = (key: string, load: () => Promise<void>): Promise<void> => {
    const done = load()
      .catch(() => undefined)
      .finally(() => {
        if (running.get(key) === done) running.delete(key);
      });
    running.set(key, done);
    return done;
  };
  return {
    inFlight: (key: string) => running.has(key),
    // `fresh`: the caller needs a load that starts after its call.
    run(key: string, load: () => Promise<void>, fresh: boolean): Promise<void> {
      const current = running.get(key);
      if (!current) return start(key, load);
      if (!fresh) return current;
      const waiting = queued.get(key);
      if (waiting) return waiting;
      const next = current.then(() => {
        queued.delete(key);
        return start(key, load);
      });
      queued.set(key, next);
      return next;
    },
    clear() {
      running.clear();
      queued.clear();
    },
  };
}

// A reload that read the same data gives back the value held, and a value
// whose every field is the one held is not stored again, so that the screens
// reading it keep their memos and aren't drawn again.
export function sameAsHeld<T>(held: T | undefined, fresh: T): T {
  return held !== undefined && JSON.stringify(held) === JSON.stringify(fresh) ? held : fresh;
}

export function setIfChanged<V extends object>(store: KeyedStore<V>, key: string, next: V): void {
  const now = store.get(key);
  if (now && (Object.keys(next) as (keyof V)[]).every((field) => now[field] === next[field])) return;
  store.set(key, next);
}

