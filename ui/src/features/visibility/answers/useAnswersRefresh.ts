// The answers on the account change when a check saves one: reload them when
// the answers automation's latest run ends or an ask of this project stops
// running, and every minute while the check runs.
import { useEffect, useRef } from "react";
import type { AskProgress } from "../../../api/visibility";

const RUNNING_RELOAD_MS = 60_000;

interface Moments {
  // The answers automation and when its latest run ended (null while it runs
  // or without runs); undefined until the settings and automations were read.
  latestRun: { automationId: string | null; endedAt: number | null } | undefined;
  asking: AskProgress | null;
  running: boolean;
}

export function useAnswersRefresh({ latestRun, asking, running }: Moments, reload: () => void) {
  // Only an end seen happen here counts: the end held when the page first
  // read the automation is already in what it loaded.
  const seen = useRef<Moments["latestRun"]>(undefined);
  const automationId = latestRun?.automationId;
  const endedAt = latestRun?.endedAt;
  useEffect(() => {
    if (automationId === undefined || endedAt === undefined) return;
    const before = seen.current;
    seen.current = { automationId, endedAt };
    if (before?.automationId === automationId && endedAt !== null && endedAt !== before.endedAt) reload();
  }, [automationId, endedAt, reload]);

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
