// What the project overview shows, from its reads: how far each step is,
// what waits for the person and what is published next. No texts here.
import { localChannelState, type Connection, type Destination, type LocalAnswer } from "../channels/channel-states";

export interface OverviewPost {
  id: string;
  internalTitle: string;
  updatedAt: string;
}

export interface PublicationTarget {
  state: string;
  reason?: string | null;
  provider: string;
  destinationName?: string | null;
  dueAt?: string | null;
}

export interface OverviewPublication {
  id: string;
  title: string;
  dueAt?: string | null;
  timeZone?: string | null;
  targets: PublicationTarget[];
}

export interface OverviewDestination {
  connection: Connection;
  destination: Destination;
}

export const BRAND_FIELDS = ["description", "audience", "voice"] as const;
export type BrandField = (typeof BRAND_FIELDS)[number];

export function missingBrandFields(project: Partial<Record<BrandField, unknown>>): BrandField[] {
  return BRAND_FIELDS.filter((field) => String(project[field] ?? "").trim() === "");
}

export interface SiteChanges {
  pending: number;
  proposedAt?: string;
}

// The project's site changes waiting for the person, and when the first
// pending proposal was made.
export function siteChanges(state: unknown): SiteChanges | null {
  const s = (typeof state === "object" && state !== null ? state : {}) as { pending?: unknown; proposals?: unknown };
  if (typeof s.pending !== "number" || !(s.pending > 0)) return null;
  const proposals = Array.isArray(s.proposals) ? (s.proposals as { state?: unknown; pending?: unknown; proposedAt?: unknown }[]) : [];
  const first = proposals.find((p) => p?.state === "pending" && typeof p.pending === "number" && p.pending > 0);
  return typeof first?.proposedAt === "string" ? { pending: s.pending, proposedAt: first.proposedAt } : { pending: s.pending };
}

export type NeedRow =
  | { kind: "requests"; key: string; count: number }
  | { kind: "site"; key: string; pending: number; proposedAt?: string }
  | { kind: "authorize"; key: string; again: boolean; connection: Connection; destination: Destination }
  | { kind: "draft"; key: string; post: OverviewPost }
  | { kind: "reschedule"; key: string; publication: OverviewPublication; platforms: string[] }
  | { kind: "attention"; key: string; publication: OverviewPublication; channels: string[] }
  | { kind: "reconnect"; key: string; destination: Destination };

export interface NeedsInput {
  // The project's agent requests that wait for the person's review.
  requests: number;
  site: SiteChanges | null;
  destinations: readonly OverviewDestination[];
  local: LocalAnswer;
  localAnswered: boolean;
  posts: readonly OverviewPost[];
  published: (contentId: string) => boolean;
  attention: readonly OverviewPublication[];
}

const distinct = <T,>(values: readonly T[]) => [...new Set(values)];
const needsNewTime = (target: PublicationTarget) => target.state === "action_required" && (target.reason === "needs_rescheduling" || target.reason === "missed");

// One row per connection whose own token is missing or refused here, else
// one per connection and Page; the first destination names the row.
function authorizeRows(destinations: readonly OverviewDestination[], local: LocalAnswer): NeedRow[] {
  const rows = new Map<string, NeedRow>();
  for (const { connection, destination } of destinations) {
    const state = localChannelState(connection, destination, local, false);
    if (state !== "here" && state !== "again") continue;
    const own = local.connections[connection.id];
    const key = own === "missing" || own === "refused" ? `authorize:${connection.id}` : `authorize:${connection.id}:${destination.id}`;
    if (!rows.has(key)) rows.set(key, { kind: "authorize", key, again: state === "again", connection, destination });
  }
  return [...rows.values()];
}

export function needsYouRows({ requests, site, destinations, local, localAnswered, posts, published, attention }: NeedsInput): NeedRow[] {
  const rows: NeedRow[] = [];
  // First: an agent waits on it, and a request expires unanswered.
  if (requests > 0) rows.push({ kind: "requests", key: "requests", count: requests });
  if (site) rows.push({ kind: "site", key: "site", ...site });
  if (localAnswered) rows.push(...authorizeRows(destinations, local));
  for (const post of posts) if (!published(post.id)) rows.push({ kind: "draft", key: `draft:${post.id}`, post });
  const reschedule = attention.filter((p) => p.targets.some(needsNewTime));
  for (const publication of reschedule)
    rows.push({ kind: "reschedule", key: `reschedule:${publication.id}`, publication, platforms: distinct(publication.targets.filter(needsNewTime).map((t) => t.provider)) });
  for (const publication of attention) {
    if (reschedule.includes(publication)) continue;
    const channels = publication.targets.filter((t) => t.state === "failed" || t.state === "action_required").map((t) => t.destinationName ?? "").filter(Boolean);
    rows.push({ kind: "attention", key: `attention:${publication.id}`, publication, channels });
  }
  for (const { connection, destination } of destinations)
    if (connection.state === "reconnect_required") rows.push({ kind: "reconnect", key: `reconnect:${destination.id}`, destination });
  return rows;
}

export type ComingRow =
  | { kind: "platform"; key: string; publication: OverviewPublication; provider: string; dueAt?: string | null; passed: boolean }
  | { kind: "plain"; key: string; publication: OverviewPublication; platforms: string[] };

const isDue = (dueAt: string | null | undefined, now: number) => {
  const at = dueAt ? Date.parse(dueAt) : NaN;
  return Number.isFinite(at) && at <= now;
};

export function comingUpRows(upcoming: readonly OverviewPublication[], now: number): ComingRow[] {
  return upcoming.slice(0, 5).map((publication) => {
    const onPlatform = publication.targets.filter((t) => t.state === "scheduled_on_platform");
    const first = onPlatform[0];
    if (first)
      return {
        kind: "platform",
        key: publication.id,
        publication,
        provider: first.provider,
        dueAt: first.dueAt,
        passed: onPlatform.some((t) => isDue(t.dueAt, now)),
      };
    return { kind: "plain", key: publication.id, publication, platforms: distinct(publication.targets.map((t) => t.provider)) };
  });
}

// The first failure wins; the placements have no text of their own.
export function overviewStatus(reads: readonly { data: unknown; error: string }[], placements: { failed: boolean; loaded: boolean }, placementsFailedText: string) {
  const error = reads.map((r) => r.error).find((e) => e !== "") ?? (placements.failed ? placementsFailedText : "");
  const loading = error === "" && (reads.some((r) => r.data === null) || !placements.loaded);
  return { error, loading };
}
