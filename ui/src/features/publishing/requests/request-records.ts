// An agent's publication request as the backend keeps it, and what a review
// opened from it starts with: the requested accounts still linked to the
// project and the suggested time.
import { isPublishPlatform, type PublishPlatform } from "../rules/platforms";
import type { RequestState } from "./request-texts";
import type { ScheduleChoice } from "../schedule";

export interface PublicationRequest {
  id: string;
  version: number;
  state: RequestState | string;
  projectId: string;
  contentId: string;
  content: { title: string; stale: boolean; currentRevisionId: string } | null;
  revisionNumber: number;
  variantKey: string;
  provider: string;
  destinations: { id: string; name: string | null }[];
  mode: "now" | "scheduled";
  wallTime?: string;
  timeZone?: string;
  occurrence?: "first" | "second";
  note?: string | null;
  requestedBy?: { client?: string; host?: string };
  createdAt: string;
  expiresAt?: string | null;
  decidedAt?: string | null;
  declineReason?: string | null;
  jobId?: string | null;
}

export interface RequestPage {
  items: PublicationRequest[];
  nextCursor?: string | null;
  awaiting?: number;
}


export interface RequestReviewContext {
  requestId: string;
  destinationIds: string[];
  schedule?: ScheduleChoice;
}

export type RequestFilter = RequestState | "all";

export function requestListPath(filter: RequestFilter, projectId: string, cursor?: string): string {
  const query = new URLSearchParams({ state: filter, project: projectId, limit: "25" });
  if (cursor) query.set("cursor", cursor);
  return `/publication-requests?${query}`;
}

// The requested accounts still linked, in the order the agent gave them.
export function reviewContext(request: PublicationRequest, linked: ReadonlySet<string>): RequestReviewContext {
  const context: RequestReviewContext = { requestId: request.id, destinationIds: request.destinations.map((d) => d.id).filter((id) => linked.has(id)) };
  const wall = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(request.wallTime ?? "");
  if (request.mode === "scheduled" && wall && request.timeZone)
    context.schedule = { date: wall[1]!, time: wall[2]!, zone: request.timeZone, occurrence: request.occurrence === "second" ? "second" : "first" };
  return context;
}

// The copy a platform's review reads: the agent's when the platform offers it.
const offered: Record<PublishPlatform, readonly string[]> = {
  tiktok: ["shared", "tiktok"],
  facebook: ["shared", "facebook_page"],
  threads: ["shared", "threads"],
  youtube: ["shared"],
};

export const reviewVariant = (platform: PublishPlatform, variantKey: string) => (offered[platform].includes(variantKey) ? variantKey : "shared");

export const publishingPlatformOf = (request: Pick<PublicationRequest, "provider">): PublishPlatform | null =>
  isPublishPlatform(request.provider) ? request.provider : null;

export function declineBody(version: number, reason: string): string {
  const trimmed = reason.trim();
  return JSON.stringify(trimmed ? { version, reason: trimmed } : { version });
}

export const DECLINE_REASON_MAX = 500;
