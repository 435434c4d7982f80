// The project's visibility state as the desktop app keeps it, read again
// whenever it reports a change for this project. A plain browser has none.
import { useEffect, useState } from "react";
import { bridge, invoke } from "../../api/ipc";

export interface VisibilityStateRead {
  status: "loading" | "ready" | "error" | "browser";
  state: unknown;
  error: string;
}

const failureText = (failure: unknown) =>
  typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string" ? (failure as { message: string }).message : String(failure);

export function useProjectVisibilityState(projectId: string): VisibilityStateRead {
  const [read, setRead] = useState<VisibilityStateRead>(() => ({ status: bridge() ? "loading" : "browser", state: null, error: "" }));
  useEffect(() => {
    const ipc = bridge();
    if (!ipc) return;
    let live = true;
    let sequence = 0;
    const load = () => {
      const mine = ++sequence;
      invoke("visibility_state", { projectId }).then(
        (state) => live && mine === sequence && setRead({ status: "ready", state, error: "" }),
        (failure) => live && mine === sequence && setRead({ status: "error", state: null, error: failureText(failure) }),
      );
    };
    setRead({ status: "loading", state: null, error: "" });
    load();
    const stop = ipc.listen("visibility://changed", ({ payload }) => {
      if ((payload as { projectId?: unknown } | null)?.projectId === projectId) load();
    });
    return () => {
      live = false;
      stop();
    };
  }, [projectId]);
  return read;
}
