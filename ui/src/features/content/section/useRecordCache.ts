// Records kept by id where a removed id never comes back and an older answer
// never replaces a newer one; removing also invalidates the views.
import { useCallback, useRef, useState } from "react";
import { newerRecord, type Versioned } from "./records-cache";

export function useRecordCache<T extends Versioned>(invalidate: () => void) {
  const [records, setRecords] = useState<ReadonlyMap<string, T>>(new Map());
  const removed = useRef(new Set<string>());
  const remember = useCallback((record: T) => {
    setRecords((held) => (newerRecord(held.get(record.id), record, removed.current) ? new Map(held).set(record.id, record) : held));
  }, []);
  const remove = useCallback(
    (id: string) => {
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
  return { records, remember, remove };
}
