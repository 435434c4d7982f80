// Loading what a publishing screen lists: the backend answer at a path, asked
// again when the path or a change counter moves, every so often while the
// window is visible, and on reload. A load that a newer one replaced is
// aborted, so its answer or failure never shows over the newer one.
import { useCallback, useEffect, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { loadErrorText } from "../../../app/helpers";

// A list's answer holds its items; any other answer can't be read, and
// saying so beats showing an empty list.
const listAnswer = (value: unknown) => (typeof value === "object" && value !== null && Array.isArray((value as { items?: unknown }).items) ? value : undefined);

// A counter that moves every `everyMs` while the page is visible; hidden
// pages ask the backend nothing. Without `everyMs` it stays still.
export function useVisibleTicker(everyMs?: number): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (everyMs === undefined) return;
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState === "visible") timer = setInterval(() => setTick((n) => n + 1), everyMs);
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [everyMs]);
  return tick;
}

export interface ListLoad<V> {
  value: V | null;
  error: string;
  loading: boolean;
  reload: () => void;
  // Forgets the shown value, for a change of view that must not show the old one.
  clear: () => void;
}

export function useListLoad<A, V>(
  path: string,
  options: {
    // How often to ask again while visible; never when left out.
    everyMs?: number;
    changes: number;
    // The value to show, or null when the caller moved elsewhere instead
    // (a later page that came back empty returns to the first). `started`
    // is what `begin` answered when this load started.
    read: (answer: A, started: number) => V | null;
    // What to say about a failure, or null when the caller moved elsewhere
    // (an answer that can't be read says that it couldn't load).
    errorText: (failure: unknown) => string | null;
    // Called as a load starts, so that answers can be ordered by when they were asked.
    begin?: () => number;
  },
): ListLoad<V> {
  const { request, paused } = useRequestContext();
  const tick = useVisibleTicker(options.everyMs);
  const [value, setValue] = useState<V | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [again, setAgain] = useState(0);
  // The readers are the caller's closures; the newest is used without
  // starting a load of its own.
  const readers = useRef(options);
  readers.current = options;

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setLoading(true);
    const started = readers.current.begin?.() ?? 0;
    request<A>(path, { signal: controller.signal, read: listAnswer }).then(
      (answer) => {
        if (controller.signal.aborted) return;
        const next = readers.current.read(answer, started);
        if (next === null) return;
        setValue(next);
        setError("");
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted) return;
        const text = loadErrorText(failure, readers.current.errorText);
        if (text === null) return;
        setError(text);
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [path, paused, options.changes, again, tick, request]);

  const reload = useCallback(() => setAgain((n) => n + 1), []);
  const clear = useCallback(() => setValue(null), []);
  return { value, error, loading, reload, clear };
}
