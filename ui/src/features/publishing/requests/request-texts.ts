// What the agents' publication requests are called on screen: their state,
// who asked, where to, and when.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { formatLocale } from "../../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../../api/client";
import { isNetworkFailure } from "../../../api/network";
import { unreadableLoadText } from "../../../api/unreadable-text";
import { codeFaultText } from "../../../app/helpers";
import { localTimeInstants } from "../schedule/local-time";
import { fullTime } from "../../../i18n/formats";

export type RequestState = "awaiting_review" | "admitted" | "declined" | "cancelled" | "expired" | "superseded";

export function requestStateLabel(state: string): string {
  switch (state) {
    case "awaiting_review":
      return t`Waiting for your review`;
    case "admitted":
      return t`Approved · job created`;
    case "declined":
      return t`Declined`;
    case "cancelled":
      return t`Cancelled by agent`;
    case "expired":
      return t`Expired`;
    case "superseded":
      return t`Closed · archived`;
    default:
      return state;
  }
}

export const requestStateTone = (state: string): "warn" | "ok" | "neutral" =>
  state === "awaiting_review" ? "warn" : state === "admitted" ? "ok" : "neutral";

export function requestClientLabel(client: string | undefined): string {
  if (client === "cli") return t`CLI`;
  if (client === "web") return t`Website`;
  return t`Desktop`;
}

// Who asked: the client, then the host it reported, when it did.
export function requesterLines(requestedBy: { client?: string; host?: string } | undefined): string[] {
  const label = requestClientLabel(requestedBy?.client);
  return requestedBy?.host ? [label, `“${requestedBy.host}”`] : [label];
}

export const requesterText = (requestedBy: { client?: string; host?: string } | undefined): string => requesterLines(requestedBy).join(" · ");

// The revision a request names, and whether a newer one was saved since.
export function requestRevisionText(request: { revisionNumber: number | null; content: { stale: boolean } | null }): string {
  const revision = request.revisionNumber;
  if (revision === null) return t`Revision unknown`;
  return request.content?.stale ? t`Revision ${revision} · newer revision saved` : t`Revision ${revision}`;
}

// A destination the backend no longer names was removed; one whose platform
// it doesn't know either was never an account of the person's (an agent's
// mistaken id): it is said to be unknown, with the id it was asked under.
export function requestDestinationNames(destinations: readonly { id: string; name?: string | null }[], provider: string): string[] {
  return destinations.map((d) => {
    if (d.name) return d.name;
    const id = d.id;
    return provider ? t`Removed account` : t`Unknown account · ${id}`;
  });
}

// A table cell's lines: the first account over the others; one account the
// backend can't name stands over its id, so the id isn't cut off.
export function requestAccountLines(destinations: readonly { id: string; name?: string | null }[], provider: string): string[] {
  const [only] = destinations;
  if (destinations.length === 1 && only && !only.name && !provider) return [t`Unknown account`, only.id];
  const [first = "", ...others] = requestDestinationNames(destinations, provider);
  return others.length > 0 ? [first, others.join(", ")] : [first];
}

export interface RequestSchedule {
  mode?: string;
  wallTime?: string;
  timeZone?: string;
  occurrence?: string;
}

// The instant a scheduled request suggests, in the request's zone; "now" for
// one that goes out on approval; the stored wall time as written when the
// zone can't place it.
function suggestedTime(schedule: RequestSchedule | undefined): { instant: number; zone: string } | "now" | string {
  const { mode, wallTime, timeZone, occurrence } = schedule ?? {};
  if (!schedule || mode === "now" || !wallTime || !timeZone) return "now";
  const parts = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(wallTime);
  const instants = parts?.[1] && parts[2] ? localTimeInstants(parts[1], parts[2], timeZone) : [];
  const instant = occurrence === "second" && instants.length > 1 ? instants[1] : instants[0];
  if (instant === undefined) return `${wallTime.replace("T", " ")} · ${timeZone.replace(/_/g, " ")}`;
  return { instant, zone: timeZone };
}

const DAY: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric" };
const CLOCK: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZoneName: "short" };

// In the form of the request sheet's other times (when it was asked, when it
// expires), in the request's own zone.
export function requestScheduleText(schedule: RequestSchedule | undefined): string {
  const at = suggestedTime(schedule);
  if (at === "now") return t`As soon as you approve`;
  if (typeof at === "string") return at;
  return fullTime(at.instant, at.zone);
}

// The same as lines for a narrow column: the day over the time and zone.
export function requestScheduleLines(schedule: RequestSchedule | undefined): string[] {
  const at = suggestedTime(schedule);
  if (at === "now") return [t`As soon as you approve`];
  if (typeof at === "string") return [at];
  const date = new Date(at.instant);
  return [new Intl.DateTimeFormat(formatLocale(), { ...DAY, timeZone: at.zone }).format(date), new Intl.DateTimeFormat(formatLocale(), { ...CLOCK, timeZone: at.zone }).format(date)];
}

export const requestFilterOptions = (): { value: RequestState | "all"; label: string }[] => [
  { value: "awaiting_review", label: t`Waiting for review` },
  { value: "all", label: t`All requests` },
  { value: "admitted", label: t`Approved` },
  { value: "declined", label: t`Declined` },
  { value: "cancelled", label: t`Cancelled by agent` },
  { value: "expired", label: t`Expired` },
  { value: "superseded", label: t`Closed by archive` },
];

// Only a request that got no answer could not reach Pellora; an answer that
// can't be read came back (after a decline, the decline may have been
// made); a backend refusal carries its error code.
export function publicationRequestErrorMessage(failure: unknown, online = navigator.onLine, decline = false): string {
  if (isNetworkFailure(failure))
    return online
      ? t`Could not reach Pellora. Nothing was approved or changed. Try again.`
      : t`You are offline. Nothing was approved or changed. Reconnect and try again.`;
  if (failure instanceof UnreadableAnswerError)
    return decline ? t`Pellora sent an answer this app can’t read, so the decline may have gone through. The list shows where the request stands now.` : unreadableLoadText();
  if (!(failure instanceof ApiError)) return codeFaultText();
  const body = failure.body as { error?: unknown } | null;
  switch (typeof body === "object" && body !== null ? body.error : undefined) {
    case "publication_request_closed":
      return t`This request is no longer waiting for review. Nothing was sent.`;
    case "publication_request_conflict":
      return t`This request changed. Review its latest version.`;
    case "publication_request_not_found":
      return t`This request is no longer available.`;
    default:
      return t`The server could not complete this. Nothing was sent. Try again.`;
  }
}
