// Texts of the Publishing screen shared by its views.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { clockTime, fullTime } from "../../../i18n/formats";
import { dueTimeText } from "../sheet/publication-texts";
import type { Publication } from "../sheet/publication-records";
import { dueWord, failureExplanation, providerName, targetStateLabel, tone } from "../sheet/publication-states";

export type ListFilter = "all" | "active" | "attention" | "upcoming" | "finished";

export const filterOptions = (): { value: ListFilter; label: string }[] => [
  { value: "all", label: t`All posts` },
  { value: "active", label: t`In progress` },
  { value: "attention", label: t`Needs attention` },
  { value: "upcoming", label: t`Upcoming` },
  { value: "finished", label: t`Finished` },
];

export function formatText(publication: Publication): string {
  const count = publication.media?.length ?? 0;
  switch (publication.format) {
    case "video":
      return t`Video`;
    case "photo":
      return t`Photo`;
    case "photos":
      return t`Photos (${count})`;
    default:
      return t`Text post`;
  }
}

// What goes out, under a publication's title: its format, then its files by
// name; a post without files is only its format.
export function formatAndMedia(publication: Publication): string {
  const names = (publication.media ?? []).map((m) => m.name).join(", ");
  return names ? `${formatText(publication)} · ${names}` : formatText(publication);
}

// The "when" of a row: was, passed (checking or not), or the due time in the publication's zone.
export function whenText(publication: Publication, checksStopped: boolean, now: number = Date.now()): string {
  const word = dueWord(publication, now);
  const due = publication.dueAt ?? publication.createdAt;
  if (word === "passed") return checksStopped ? t`Time passed · not checked` : t`Time passed · checking…`;
  const at = due ? dueTimeText(due, publication.timeZone ?? undefined) : "";
  return word === "was" ? t`Was ${at}` : at;
}

// For a group that went wrong, each bad target's account and what happened to it.
export function statusTitle(publication: Publication): string | undefined {
  if (tone(publication.summary) !== "bad") return undefined;
  return publication.targets
    .filter((target) => tone(target.state) === "bad")
    .map((target) => {
      const account = target.destinationName ?? providerName(target.provider);
      const why = target.state === "action_required" ? failureExplanation(target)[0] : targetStateLabel(target);
      return `${account}: ${why}`;
    })
    .join(" · ");
}

export const zoneName = () => Intl.DateTimeFormat().resolvedOptions().timeZone ?? "UTC";
export const chipTime = (instant: number) => clockTime(instant);
export const savedIn = (publication: Publication) => (publication.dueAt ? fullTime(publication.dueAt, publication.timeZone ?? undefined) : "");
