// What the person opened or closed inside a row of a long column outlives
// the row: rows far from the viewport are taken out of the page and drawn
// afresh when scrolled back to, and a turn opened before must still be open.
import { createContext, useCallback, useContext, useState, type ReactNode } from "react";

const Memory = createContext<Map<string, unknown> | null>(null);

export function RowMemory({ children }: { children: ReactNode }) {
  const [memory] = useState(() => new Map<string, unknown>());
  return <Memory.Provider value={memory}>{children}</Memory.Provider>;
}

// Like useState, under an id that is unique within the column; outside a
// RowMemory it is plain state.
export function useRemembered<T>(id: string, initial: T): [T, (next: T) => void] {
  const memory = useContext(Memory);
  const [value, setValue] = useState<T>(() => (memory?.has(id) ? (memory.get(id) as T) : initial));
  const set = useCallback(
    (next: T) => {
      memory?.set(id, next);
      setValue(next);
    },
    [memory, id],
  );
  return [value, set];
}
