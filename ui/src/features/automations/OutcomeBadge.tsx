// A run's outcome as a badge, with its reason text as the tooltip. A run of
// a Visibility automation that ended without saving its result says so
// instead of a plain "Done".
import { t } from "@lingui/core/macro";
import { Badge, type Tone } from "../../kit";
import { savedNothingText, useSavedNothing } from "../visibility/stores";
import type { AutomationRun, RunOutcome } from "./records";
import { outcomeText, reasonText } from "./run-texts";

const TONE: Record<RunOutcome, Tone> = { running: "info", needs_you: "warn", done: "ok", failed: "bad", skipped: "neutral", stopped: "neutral" };

export function OutcomeBadge({ run }: { run: AutomationRun }) {
  const nothing = useSavedNothing(run);
  return (
    <span title={(nothing ? savedNothingText(nothing) : reasonText(run)) || undefined} data-outcome={run.outcome} data-saved-nothing={nothing ?? undefined}>
      <Badge tone={nothing ? "warn" : TONE[run.outcome]}>{nothing ? t`Nothing saved` : outcomeText(run.outcome)}</Badge>
    </span>
  );
}

// The line beside the badge in the runs table.
export function RunReason({ run, text }: { run: AutomationRun; text: string | undefined }) {
  const nothing = useSavedNothing(run);
  return <span className="truncate text-xs text-faint">{text ?? (nothing ? savedNothingText(nothing) : reasonText(run))}</span>;
}
