// One read of a screen: its data and error cleared and sent again when the
// path or a reload key changes (never while paused); leaving or a newer read
// aborts the older one. A failure becomes the screen's own error text. With
// `keep`, a read of the same path again keeps what it showed until the
// answer comes, for a count that must not blink while it is checked again.
import { useEffect, useState } from "react";
import { useRequestContext } from "./RequestContext";
import { loadErrorText } from "./helpers";

export interface Read<T> {
  data: T | null;
  error: string;
}

const isAbort = (failure: unknown) => failure instanceof DOMException && failure.name === "AbortError";

export function useSingleFetch<T>(path: string, errorText: (failure: unknown) => string, reload: number, keep = false): Read<T> {
  const { request, paused } = useRequestContext();
  const [read, setRead] = useState<Read<T> & { path: string }>({ data: null, error: "", path });
  useEffect(() => {
    setRead((held) => (keep && held.path === path ? held : { data: null, error: "", path }));
    if (paused) return;
    const controller = new AbortController();
    request<T>(path, { signal: controller.signal }).then(
      (data) => setRead({ data, error: "", path }),
      (failure) => !controller.signal.aborted && !isAbort(failure) && setRead({ data: null, error: loadErrorText(failure, errorText), path }),
    );
    return () => controller.abort();
    // The error text's function may be a new one each time; its words don't change the read.
  }, [path, reload, paused, request, keep]);
  return read.path === path ? read : { data: null, error: "" };
}
