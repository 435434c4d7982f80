// One page at a time of a project's list, behind a stack of cursors. The rows
// shown stay while another page loads and after a failure, which says why; a
// change of what is listed (the path or its query) or of the workspace's
// records goes back to the first page. Nothing is read while paused.
import { useEffect, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { useCursorPages } from "./useCursorPages";

export interface ListPageSource<T> {
  // Where the list is read, or null while there is nothing to list.
  path: string | null;
  // What is listed, without the cursor: the filters and the page's size.
  query: string;
  // The workspace's count of changes to its records.
  restart: number;
  // Counts whose change reads the shown page again (a retry, an outside refresh).
  reload: readonly number[];
  errorText: (failure: unknown) => string;
  // Each page's items as they arrive, for a workspace that keeps the latest records.
  onItems?: (items: readonly T[]) => void;
}

interface Answer<T> {
  items: T[];
  nextCursor: string | null;
}

export function useListPage<T>({ path, query, restart, reload, errorText, onItems }: ListPageSource<T>) {
  const { request, paused } = useRequestContext();
  const pages = useCursorPages();
  const [answer, setAnswer] = useState<Answer<T>>({ items: [], nextCursor: null });
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  // The callbacks may be new functions on every draw; they don't change what is read.
  const callbacks = useRef({ errorText, onItems });
  callbacks.current = { errorText, onItems };
  const reloadKey = reload.join();
  const { cursor, reset } = pages;

  useEffect(reset, [path, query, restart, reset]);

  useEffect(() => {
    if (path === null || paused) return;
    const controller = new AbortController();
    setLoading(true);
    setError("");
    const params = new URLSearchParams(query);
    if (cursor) params.set("cursor", cursor);
    request<Answer<T>>(`${path}?${params}`, { signal: controller.signal }).then(
      (page) => {
        callbacks.current.onItems?.(page.items);
        setAnswer(page);
        setLoading(false);
        setLoaded(true);
      },
      (failure) => {
        if (controller.signal.aborted) return;
        setLoading(false);
        setError(callbacks.current.errorText(failure));
      },
    );
    return () => controller.abort();
  }, [path, query, cursor, restart, reloadKey, paused, request]);

  return {
    items: answer.items,
    nextCursor: answer.nextCursor,
    loading,
    loaded,
    error,
    // The shown page was read and holds nothing.
    empty: loaded && !loading && !error && answer.items.length === 0,
    page: pages.page,
    pager: pages.pager(answer.nextCursor),
  };
}
