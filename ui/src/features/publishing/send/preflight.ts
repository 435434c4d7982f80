// The backend's check of one post for one account (the preflight): what is
// asked, what comes back, and the inputs that make a run worth repeating.
import type { CreatorInfo } from "../rules/tiktok-settings";
import type { PublishedMediaFacts } from "../rules/media-facts-text";
import type { PostCopy } from "../rules/platform-settings";
import type { PublishPlatform } from "../rules/platforms";

export interface PreflightBlocker {
  code: string;
  message: string;
  field?: string | null;
  mediaId?: string | null;
}

export interface PreflightMedium {
  mediaId: string;
  name: string;
  mimeType: string;
  accessible: boolean;
  facts?: PublishedMediaFacts | null;
  version?: number;
}

export interface PreflightCopy {
  body?: string;
  publicTitle?: string | null;
  linkUrl?: string | null;
  media?: { mediaId: string; altText?: string | null }[];
}

export interface PreflightAnswer {
  destination?: { id: string; name?: string; consentPresetAvailable?: boolean };
  internalTitle?: string;
  variantKey?: string;
  format: string | null;
  copy?: PreflightCopy;
  media: PreflightMedium[];
  blockers: PreflightBlocker[];
  eligible: boolean;
  dependencyToken: string;
  submission?: { consentTextVersion?: string; scheduling?: unknown };
  facts?: { quota?: { remaining: number; total: number }; channelTitle?: string };
  creator?: CreatorInfo | null;
  access?: { audit?: string };
  // This content's posts to the account, of any revision (read with readSentBefore).
  sentBefore?: unknown;
}

export const preflightRoute = (platform: PublishPlatform) => (platform === "tiktok" ? "/social/tiktok/preflight" : "/social/preflight");

export interface PreflightInput {
  contentId: string;
  revisionId: string;
  variantKey: string;
  destinationId: string;
  settings?: unknown;
}

export function preflightBody({ contentId, revisionId, variantKey, destinationId, settings }: PreflightInput): string {
  return JSON.stringify({ contentId, revisionId, variantKey, destinationId, ...(settings === undefined ? {} : { settings }) });
}

// A run is repeated only when something it reads changed.
export function preflightFingerprint(parts: {
  accounts: readonly { id: string; connectionId: string; state: string; version?: number }[];
  contentVersion: number;
  revisionId: string;
  variantKey: string;
  settings: unknown;
  local: number;
}): string {
  return JSON.stringify([
    parts.accounts.map((a) => [a.id, a.connectionId, a.state, a.version ?? 0]),
    parts.contentVersion,
    parts.revisionId,
    parts.variantKey,
    parts.settings ?? null,
    parts.local,
  ]);
}

// The post's copy as the platform defaults read it, from the checked answer.
export function answerCopy(answer: PreflightAnswer): PostCopy {
  const byId = new Map(answer.media.map((m) => [m.mediaId, m]));
  const refs = answer.copy?.media ?? answer.media.map((m) => ({ mediaId: m.mediaId, altText: null }));
  return {
    body: answer.copy?.body ?? "",
    publicTitle: answer.copy?.publicTitle ?? null,
    linkUrl: answer.copy?.linkUrl ?? null,
    media: refs.map((ref) => {
      const type = byId.get(ref.mediaId)?.mimeType ?? "";
      return { kind: type.startsWith("video/") ? "video" : type.startsWith("image/") ? "image" : "other", altText: ref.altText ?? null };
    }),
  };
}

// Whether the answer's media are all on the backend; the ids of those that are not.
export const unavailableMedia = (answer: PreflightAnswer) => [
  ...new Set([
    ...answer.media.filter((m) => !m.accessible).map((m) => m.mediaId),
    ...answer.blockers.filter((b) => b.code === "media_unavailable" && b.mediaId).map((b) => b.mediaId!),
  ]),
];
