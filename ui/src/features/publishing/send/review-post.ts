// What the person consents to on either road to a post (the Publish sheet's
// lanes and a platform's review): the words that go out (the settings' own
// text, which they can edit there), and where this post already went out or
// is on its way, this revision or an earlier version, so that posting it
// again is never a surprise.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { fullTime } from "../../../i18n/formats";
import type { FacebookSettings, ThreadsSettings, YouTubeSettings } from "../rules/platform-settings";
import type { PublishPlatform } from "../rules/platforms";
import type { TikTokSettings } from "../rules/tiktok-settings";
import type { AnySettings } from "./lane-engines";

export interface PostedCopy {
  title?: string;
  text: string;
  link?: string;
}

export function postedCopy(platform: PublishPlatform, settings: AnySettings): PostedCopy {
  switch (platform) {
    case "facebook": {
      const { title, message, link } = settings as FacebookSettings;
      return { title, text: message, link };
    }
    case "tiktok": {
      const s = settings as TikTokSettings;
      return s.format === "video" ? { text: s.caption ?? "" } : { title: s.title, text: s.description ?? "" };
    }
    case "threads":
      return { text: (settings as ThreadsSettings).text };
    case "youtube": {
      const { title, description } = settings as YouTubeSettings;
      return { title, text: description };
    }
  }
}

// One earlier post of this content to an account, as the backend's check
// of that account reports it: of the revision checked, or of an earlier
// version (`revisionId` says which; an entry without one is read as the
// revision checked, which is what it meant before the check named them).
export interface SentBefore {
  publicationId: string;
  targetId: string | null;
  state: string;
  at: string | null;
  revisionId: string | null;
}

const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);

export function readSentBefore(value: unknown): SentBefore[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    const one = (typeof item === "object" && item !== null ? item : {}) as Record<string, unknown>;
    if (typeof one.publicationId !== "string" || typeof one.state !== "string") return [];
    return [{ publicationId: one.publicationId, targetId: textOrNull(one.targetId), state: one.state, at: textOrNull(one.at), revisionId: textOrNull(one.revisionId) }];
  });
}

const ofRevision = (entry: SentBefore, revisionId: string) => entry.revisionId === null || entry.revisionId === revisionId;

// The post named for an account: this revision's newest, else the newest of an earlier version.
export const namedPost = (sent: readonly SentBefore[] | undefined, revisionId: string): SentBefore | undefined =>
  sent?.find((entry) => ofRevision(entry, revisionId)) ?? sent?.[0];

// That post said in a sentence, with the account's name.
export function sentBeforeText(entry: SentBefore, account: string, revisionId: string): string {
  const time = entry.at ? fullTime(entry.at) : "—";
  if (!ofRevision(entry, revisionId)) {
    if (entry.state === "published") return t`An earlier version of this post went out on ${account} at ${time}. Publishing this version posts it there again.`;
    if (entry.state === "scheduled_on_platform") return t`An earlier version of this post is scheduled on ${account} for ${time}. Publishing this version posts it there again.`;
    return t`An earlier version of this post is on its way to ${account} (confirmed ${time}). Publishing this version may post it there again.`;
  }
  if (entry.state === "published") return t`This revision already went out on ${account} at ${time}. Publishing it again posts it twice.`;
  if (entry.state === "scheduled_on_platform") return t`This revision is already scheduled on ${account} for ${time}. Publishing it again posts it twice.`;
  return t`This revision is already on its way to ${account} (confirmed ${time}). Publishing it again may post it twice.`;
}

// Which posts an answer reports, as one text: answers that differ in it
// ask for consent again.
const postKey = (entry: SentBefore) => `${entry.publicationId}\u001f${entry.targetId ?? ""}`;
export const sentBeforeKeys = (sent: readonly SentBefore[]) => sent.map(postKey).sort().join(" ");

// Posts a check made just before the send found that the person wasn't
// shown: each stops the send until they have read it.
export function unseenPosts(shown: readonly SentBefore[] | undefined, now: readonly SentBefore[]): SentBefore[] {
  const seen = new Set((shown ?? []).map(postKey));
  return now.filter((entry) => !seen.has(postKey(entry)));
}

export function unseenStopText(unreadName: string): string {
  return t`Nothing was sent: read what the review now says of ${unreadName}, then confirm again.`;
}
