// The stack of cursors behind a paged list: the cursor of the shown page,
// forward to the page a list answer names, back, and a return to the first.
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
  return { cursor: cursors[page] ?? null, page, forward, back, reset };
}
