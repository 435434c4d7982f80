// Two lines of the publication sheet that read the record rather than one
// state: who consented to each account's post, and what becomes of the
// cloud copy of the post's media (held while anything may still send it).
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { fullTime } from "../../../i18n/formats";
import { timeOf, type Publication, type PublicationTarget } from "./publication-records";

const ACTIVE = new Set(["scheduled_on_platform", "queued", "dispatching", "sending", "processing", "action_required", "unknown"]);
const KEPT_MS = 7 * 24 * 60 * 60_000;

export const isActiveTarget = (target: PublicationTarget) => ACTIVE.has(target.state);

// An agent sends with the person's standing consent: a preset, or agent
// publishing turned on for the account; its session is named when known.
export function consentLine(target: PublicationTarget): string {
  if (target.consentBy === "agent") {
    const session = target.session?.trim() ?? "";
    if (target.consentSource === "preset")
      return session ? t`Sent by an agent in session “${session}” with your preset` : t`Sent by an agent with your preset`;
    return session ? t`Sent by an agent in session “${session}” with agent publishing on` : t`Sent by an agent with agent publishing on`;
  }
  const consentAt = target.consentAt ? fullTime(target.consentAt) : "";
  return consentAt ? t`consent ${consentAt}` : "";
}

// Empty for a post without media: there is no cloud copy to speak of.
export function holdLine(publication: Publication): string {
  const media = publication.media ?? [];
  if (media.length === 0) return "";
  if (publication.targets.some(isActiveTarget)) return t`Cloud copy held for this post. It cannot be removed while the post is waiting or unresolved.`;
  if (media.every((medium) => medium.held === false)) return t`Cloud copy released. Content history and file identity are kept.`;
  if (publication.targets.every((target) => target.state === "published"))
    return t`Hold released. Every account published, so the cloud copy is removed at the next cleanup unless something else uses it.`;
  const settled = Math.max(...publication.targets.map((target) => timeOf(target.settledAt) ?? 0));
  if (settled <= 0) return t`Hold released. Cloud copy kept for 7 days so you can retry, unless something else uses it.`;
  const keptUntil = fullTime(settled + KEPT_MS, publication.timeZone ?? undefined);
  return t`Hold released. Cloud copy kept until ${keptUntil} so you can retry, unless something else uses it.`;
}
