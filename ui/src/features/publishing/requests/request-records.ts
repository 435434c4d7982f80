// An agent's publication request as the backend keeps it, and what a review
// opened from it starts with: the requested accounts still linked to the
// project and the suggested time.
import { isPublishPlatform, type PublishPlatform } from "../rules/platforms";
import type { RequestState } from "./request-texts";
import type { ScheduleChoice } from "../schedule";

// Who asked: the client and its host, and a session's agent by its ids.
export interface Requester {
  client?: string;
  host?: string;
  sessionId?: string;
  agentId?: string;
}

export interface PublicationRequest {
  id: string;
  version: number;
  state: RequestState | string;
  projectId: string;
  contentId: string;
  content: { title: string; stale: boolean; currentRevisionId: string } | null;
  revisionNumber: number | null;
  variantKey: string;
  provider: string; // "" when the backend doesn't know the accounts' platform
  destinations: { id: string; name: string | null }[];
  mode: "now" | "scheduled";
  wallTime?: string;
  timeZone?: string;
  occurrence?: "first" | "second";
  note?: string | null;
  requestedBy?: Requester;
  createdAt: string;
  expiresAt?: string | null;
  decidedAt?: string | null;
  declineReason?: string | null;
  jobId?: string | null;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOr = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

// A request as the backend sent it, made safe to draw: a member that is
// missing or of another kind reads as unknown instead of breaking the list
// (an agent may have asked for an account the person doesn't have).
export function readPublicationRequest(raw: unknown): PublicationRequest {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const content = typeof r.content === "object" && r.content !== null ? (r.content as Record<string, unknown>) : null;
  const by = typeof r.requestedBy === "object" && r.requestedBy !== null ? (r.requestedBy as Record<string, unknown>) : undefined;
  return {
    id: text(r.id),
    version: typeof r.version === "number" ? r.version : 0,
    state: text(r.state),
    projectId: text(r.projectId),
    contentId: text(r.contentId),
    content: content && { title: text(content.title), stale: content.stale === true, currentRevisionId: text(content.currentRevisionId) },
    revisionNumber: typeof r.revisionNumber === "number" ? r.revisionNumber : null,
    variantKey: text(r.variantKey) || "shared",
    provider: text(r.provider),
    // An account named twice is one account: it is shown, and offered in review, once.
    destinations: (Array.isArray(r.destinations) ? r.destinations : [])
      .map((d) => {
        if (typeof d === "string") return { id: d, name: null };
        const one = (typeof d === "object" && d !== null ? d : {}) as Record<string, unknown>;
        return { id: typeof one.id === "string" || typeof one.id === "number" ? String(one.id) : "", name: textOr(one.name) ?? null };
      })
      .filter((d, index, all) => d.id === "" || all.findIndex((other) => other.id === d.id) === index),
    mode: r.mode === "scheduled" ? "scheduled" : "now",
    wallTime: textOr(r.wallTime),
    timeZone: textOr(r.timeZone),
    occurrence: r.occurrence === "second" ? "second" : "first",
    note: textOr(r.note) ?? null,
    requestedBy: by && { client: textOr(by.client), host: textOr(by.host), sessionId: textOr(by.sessionId), agentId: textOr(by.agentId) },
    createdAt: text(r.createdAt),
    expiresAt: textOr(r.expiresAt) ?? null,
    decidedAt: textOr(r.decidedAt) ?? null,
    declineReason: textOr(r.declineReason) ?? null,
    jobId: textOr(r.jobId) ?? null,
  };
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
