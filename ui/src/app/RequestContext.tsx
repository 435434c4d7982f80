// One per signed-in person: the screens' way to the backend, which cancels
// what runs when the person changes, when the workspace pauses for a new
// sign-in and when it goes away; plus the draft and record memory they share.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { ApiError, apiRequest, type ApiOptions } from "../api/client";
import { abortError, type SavedSignIn } from "../api/auth/signin";

export interface WorkspaceRecord {
  id: string;
  version: number;
  [field: string]: unknown;
}

type Draft = { busy?: boolean; saveAttempt?: unknown; [field: string]: unknown } | null;

export interface RequestContextValue {
  session: SavedSignIn;
  paused: boolean;
  draft: Draft;
  draftRef: RefObject<Draft>;
  setDraft: (next: Draft | ((latest: Draft) => Draft)) => void;
  records: ReadonlyMap<string, WorkspaceRecord>;
  remember: (record: WorkspaceRecord) => void;
  remove: (id: string) => void;
  refresh: number;
  invalidate: () => void;
  notice: string;
  setNotice: (text: string) => void;
  request: <T = unknown>(path: string, options?: ApiOptions) => Promise<T>;
}

const Context = createContext<RequestContextValue | null>(null);

export function useRequestContext(): RequestContextValue {
  const value = useContext(Context);
  if (!value) throw new Error("Project workspace context is missing");
  return value;
}

export interface RequestProviderProps {
  session: SavedSignIn;
  paused: boolean;
  onSessionExpired: () => void;
  children: ReactNode;
}

export function RequestProvider({ session, paused, onSessionExpired, children }: RequestProviderProps) {
  const userId = session.user.id;
  const generation = useRef(0);
  const running = useRef(new Set<AbortController>());
  const pausedRef = useRef(paused);
  const expired = useRef(onSessionExpired);
  expired.current = onSessionExpired;

  const [draft, setDraftState] = useState<Draft>(null);
  const draftRef = useRef<Draft>(null);
  const setDraft = useCallback((next: Draft | ((latest: Draft) => Draft)) => {
    const value = typeof next === "function" ? next(draftRef.current) : next;
    draftRef.current = value;
    setDraftState(value);
  }, []);

  const [records, setRecords] = useState<ReadonlyMap<string, WorkspaceRecord>>(new Map());
  const removed = useRef(new Set<string>());
  const [refresh, setRefresh] = useState(0);
  const [notice, setNotice] = useState("");
  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);
  const remember = useCallback((record: WorkspaceRecord) => {
    if (removed.current.has(record.id)) return;
    setRecords((held) => {
      const old = held.get(record.id);
      if (old && old.version >= record.version) return held;
      return new Map(held).set(record.id, record);
    });
  }, []);
  const remove = useCallback(
    (id: string) => {
      if (removed.current.has(id)) return;
      removed.current.add(id);
      setRecords((held) => {
        const next = new Map(held);
        next.delete(id);
        return next;
      });
      invalidate();
    },
    [invalidate],
  );

  // A pause, a resume, another person or the context going away cancels
  // everything that runs. This runs before any screen's effects, so the
  // requests screens start on a resume belong to the new generation.
  const seen = useRef({ paused, userId });
  useLayoutEffect(() => {
    pausedRef.current = paused;
    if (seen.current.paused === paused && seen.current.userId === userId) return;
    seen.current = { paused, userId };
    generation.current += 1;
    for (const controller of running.current) controller.abort();
    if (paused && draftRef.current) setDraft({ ...draftRef.current, busy: false, saveAttempt: null });
  }, [paused, userId, setDraft]);
  useEffect(
    () => () => {
      generation.current += 1;
      for (const controller of running.current) controller.abort();
    },
    [],
  );

  // Leaving the page while a draft is held asks the browser to confirm.
  useEffect(() => {
    if (!draft) return;
    const confirm = (event: BeforeUnloadEvent) => event.preventDefault();
    addEventListener("beforeunload", confirm);
    return () => removeEventListener("beforeunload", confirm);
  }, [draft]);

  const request = useCallback(
    async <T,>(path: string, options: ApiOptions = {}): Promise<T> => {
      if (pausedRef.current) throw abortError("Sign-in required");
      const mine = generation.current;
      const controller = new AbortController();
      const outer = options.signal;
      const follow = () => controller.abort(outer?.reason);
      if (outer?.aborted) controller.abort(outer.reason);
      else outer?.addEventListener("abort", follow);
      running.current.add(controller);
      try {
        const value = await apiRequest<T>(path, { ...options, signal: controller.signal, accountId: userId });
        if (controller.signal.aborted || generation.current !== mine) throw abortError("Context changed");
        return value;
      } catch (failure) {
        if (controller.signal.aborted || generation.current !== mine) throw abortError("Context changed");
        if (failure instanceof ApiError && failure.status === 401) expired.current();
        throw failure;
      } finally {
        running.current.delete(controller);
        outer?.removeEventListener("abort", follow);
      }
    },
    [userId],
  );

  const value = useMemo<RequestContextValue>(
    () => ({ session, paused, draft, draftRef, setDraft, records, remember, remove, refresh, invalidate, notice, setNotice, request }),
    [session, paused, draft, setDraft, records, remember, remove, refresh, invalidate, notice, request],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
