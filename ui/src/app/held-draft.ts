// A workspace's one unsaved piece of work: its latest value readable at once
// through a ref (before React draws it), nothing busy after a pause, and the
// browser asked to confirm leaving the page while it exists.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

export type Update<T> = T | ((latest: T) => T);

export function useHeldDraft<D extends { busy?: boolean }>(paused: boolean) {
  const [draft, setDraftState] = useState<D | null>(null);
  const draftRef = useRef<D | null>(null);
  const setDraft = useCallback((next: Update<D | null>) => {
    const value = typeof next === "function" ? (next as (latest: D | null) => D | null)(draftRef.current) : next;
    draftRef.current = value;
    setDraftState(value);
  }, []);

  // A pause cancelled whatever the draft was waiting for.
  useEffect(() => {
    if (paused && draftRef.current?.busy) setDraft({ ...draftRef.current, busy: false });
  }, [paused, setDraft]);

  useEffect(() => {
    if (!draft) return;
    const confirm = (event: BeforeUnloadEvent) => event.preventDefault();
    addEventListener("beforeunload", confirm);
    return () => removeEventListener("beforeunload", confirm);
  }, [draft]);

  return { draft, draftRef: draftRef as RefObject<D | null>, setDraft };
}
