// Where a finding of the site audit stands, and the short note beside it.
import { t } from "@lingui/core/macro";
import { Badge } from "../feedback/Badge";
import type { Tone } from "../tone";

export type FindingStatus = "review" | "fixable" | "open" | "accepted" | "declined" | "suggest" | "resolved";
export type FindingNote = "no_safe_fix" | "needs_words" | "needs_choice" | "opinion" | "fixable" | "waits" | "accepted" | "declined" | "fixed" | "none";

const TONE: Record<FindingStatus, Tone> = {
  review: "warn",
  fixable: "neutral",
  open: "neutral",
  accepted: "info",
  declined: "neutral",
  suggest: "neutral",
  resolved: "ok",
};

export function findingStatusText(status: FindingStatus): string {
  switch (status) {
    case "review":
      return t`Fix to review`;
    case "open":
    case "fixable":
      return t`Open`;
    case "accepted":
      return t`Accepted`;
    case "declined":
      return t`Declined`;
    case "resolved":
      return t`Resolved`;
    case "suggest":
      return t`You do this`;
  }
}

export function FindingStatusBadge({ status }: { status: FindingStatus }) {
  return <Badge tone={TONE[status]}>{findingStatusText(status)}</Badge>;
}

// {day} is the day of the decision the note tells of, when known. A
// suggestion without a note of its own reads "Suggestion".
export function findingNoteText(note: FindingNote, status: FindingStatus, day?: string): string | undefined {
  switch (note) {
    case "no_safe_fix":
      return t`No safe fix`;
    case "needs_words":
      return t`Needs your words`;
    case "needs_choice":
      return t`Needs your choice`;
    case "opinion":
      return t`An opinion, not a check`;
    case "fixable":
      return t`Fixable with your site folder`;
    case "waits":
      return t`Fix waits for the site folder`;
    case "accepted":
      return day ? t`Not live yet · accepted ${day}` : t`Not live yet`;
    case "declined":
      return day ? t`You declined the fix on ${day}` : t`You declined the fix`;
    case "fixed":
      return day ? t`Fixed by your ${day} change` : undefined;
    case "none":
      return status === "suggest" ? t`Suggestion` : undefined;
  }
}
