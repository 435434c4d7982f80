// A run's outcome as a badge, with its reason text as the tooltip.
import { Badge, type Tone } from "../../kit";
import type { AutomationRun, RunOutcome } from "./records";
import { outcomeText, reasonText } from "./run-texts";

const TONE: Record<RunOutcome, Tone> = { running: "info", needs_you: "warn", done: "ok", failed: "bad", skipped: "neutral", stopped: "neutral" };

export function OutcomeBadge({ run }: { run: AutomationRun }) {
  return (
    <span title={reasonText(run) || undefined} data-outcome={run.outcome}>
      <Badge tone={TONE[run.outcome]}>{outcomeText(run.outcome)}</Badge>
    </span>
  );
}
