// A value kept by a store that outlives a sheet: sheets are drawn outside the
// page, so they subscribe to what they show instead of taking it once.
import { useSyncExternalStore } from "react";

export interface LiveValue<T> {
  subscribe: (listener: () => void) => () => void;
  get: () => T;
}

export const useLive = <T,>(value: LiveValue<T>): T => useSyncExternalStore(value.subscribe, value.get);
