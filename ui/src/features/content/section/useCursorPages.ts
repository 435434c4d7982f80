// The stack of cursors behind a paged list: the cursor of the shown page,
// forward to the page a list answer names, back, a return to the first, and
// the pager's settings for the shown page given the cursor of the next.
import { useCallback, useState } from "react";

export function useCursorPages() {
  const [cursors, setCursors] = useState<(string | null)[]>([null]);
  const [page, setPage] = useState(0);
  const forward = useCallback(
    (next: string | null | undefined) => {
      setCursors((held) => [...held.slice(0, page + 1), next ?? null]);
      setPage((p) => p + 1);
    },
    [page],
  );
  const back = useCallback(() => setPage((p) => Math.max(0, p - 1)), []);
  const reset = useCallback(() => {
    setCursors([null]);
    setPage(0);
  }, []);
  const pager = (next: string | null | undefined) => ({ page: page + 1, hasPrev: page > 0, hasNext: Boolean(next), onPrev: back, onNext: () => forward(next) });
  return { cursor: cursors[page] ?? null, page, forward, back, reset, pager };
}
