// The state of a weekly automation's work (an audit or a check) as one badge.
import { t } from "@lingui/core/macro";
import { Badge } from "../feedback/Badge";
import type { Tone } from "../tone";

export type RunStatus =
  | "done"
  | "running"
  | "missed"
  | "skipped"
  | "failed"
  | "no_result"
  | "paused"
  | "pending"
  | "deleted"
  | "off"
  | "elsewhere"
  | "unknown"
  | "setup";

const TONE: Record<RunStatus, Tone> = {
  done: "ok",
  running: "info",
  missed: "warn",
  skipped: "warn",
  failed: "bad",
  no_result: "warn",
  paused: "neutral",
  pending: "neutral",
  deleted: "warn",
  off: "neutral",
  elsewhere: "neutral",
  unknown: "neutral",
  setup: "neutral",
};

export function runStatusText(status: RunStatus): string {
  switch (status) {
    case "done":
      return t`Done`;
    case "running":
      return t`Running`;
    case "missed":
    case "skipped":
      return t`Skipped`;
    case "failed":
      return t`Failed`;
    case "no_result":
      return t`No result`;
    case "paused":
      return t`Paused`;
    case "pending":
      return t`Scheduled`;
    case "deleted":
      return t`Deleted`;
    case "off":
      return t`Off`;
    case "elsewhere":
      return t`Another computer`;
    case "unknown":
      return t`Unknown`;
    case "setup":
      return t`Not set up`;
  }
}

export function RunStatusBadge({ status }: { status: RunStatus }) {
  return (
    <Badge tone={TONE[status]}>
      {runStatusText(status)}
    </Badge>
  );
}
