// The answers on the account change when a check saves one: reload them when
// the answers automation's latest run ends or an ask of this project stops
// running, and every minute while the check runs.
import { useEffect, useRef } from "react";
import type { AskProgress } from "../../../api/visibility";

const RUNNING_RELOAD_MS = 60_000;

interface Moments {
  runEndedAt: number | null;
  asking: AskProgress | null;
  running: boolean;
}

export function useAnswersRefresh({ runEndedAt, asking, running }: Moments, reload: () => void) {
  useEffect(() => {
    if (runEndedAt !== null) reload();
  }, [runEndedAt, reload]);

  // Only an ask seen running here can stop: a finished one read when the
  // page opens is already in what the page loaded.
  const seenRunning = useRef<string | null>(null);
  useEffect(() => {
    if (!asking) return;
    if (asking.state === "running") {
      seenRunning.current = asking.askId;
    } else if (seenRunning.current === asking.askId) {
      seenRunning.current = null;
      reload();
    }
  }, [asking, reload]);

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(reload, RUNNING_RELOAD_MS);
    return () => clearInterval(timer);
  }, [running, reload]);
}
