// What the publication sheet asks of the backend: a target action (through
// the shell with the target's tokens, but marking as published, which the
// person does by hand), a new time, a cancel. Each answers the publication.
import type { ApiOptions } from "../../../api/client";
import { scheduleFields, type ScheduleChoice } from "../schedule/schedule-choice";
import { targetChannels } from "../section/target-channels";
import type { Publication, PublicationTarget } from "./publication-records";

type Request = <T>(path: string, options?: ApiOptions) => Promise<T>;
export type TargetAction = "check_status" | "send_again" | "resume" | "mark_published";

const base = (publication: Publication) => `/publications/${encodeURIComponent(publication.id)}`;

export function targetAction(request: Request, publication: Publication, target: PublicationTarget, action: TargetAction, acknowledgeDuplicateRisk = false) {
  const body = JSON.stringify({ action, version: target.version, ...(acknowledgeDuplicateRisk ? { acknowledgeDuplicateRisk: true } : {}) });
  return request<Publication>(`${base(publication)}/targets/${encodeURIComponent(target.id)}/actions`, {
    method: "POST",
    body,
    ...(action === "mark_published" ? {} : { channels: targetChannels([target]) }),
  });
}

export function reschedule(request: Request, publication: Publication, moving: readonly PublicationTarget[], choice: ScheduleChoice, textVersion: string) {
  return request<Publication>(`${base(publication)}/reschedule`, {
    method: "POST",
    body: JSON.stringify({ version: publication.version, ...scheduleFields(choice), consent: { textVersion, accepted: true } }),
    channels: targetChannels(moving),
  });
}

// Held posts are dropped on the platform's side, with their accounts' tokens;
// anything else is only the backend's to stop.
export function cancel(request: Request, publication: Publication, held: readonly PublicationTarget[]) {
  return request<Publication>(`${base(publication)}/cancel`, {
    method: "POST",
    body: "{}",
    ...(held.length > 0 ? { channels: targetChannels(held) } : {}),
  });
}

export const missingAuthorization = (failure: unknown) => {
  const f = failure as { code?: unknown; body?: { error?: unknown } } | null;
  const code = typeof f?.code === "string" ? f.code : f?.body?.error;
  return code === "channel_authorization_required" || code === "channel_authorization_lost";
};
