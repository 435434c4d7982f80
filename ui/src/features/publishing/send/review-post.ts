// What the person consents to in a platform's review: the words that go
// out (the settings' own text, which they can edit there), and where this
// revision already went out or is on its way, so that posting it again is
// never a surprise.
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

// One earlier post of this revision to an account, as the backend's check
// of that account reports it.
export interface SentBefore {
  publicationId: string;
  state: string;
  at: string | null;
}

export function readSentBefore(value: unknown): SentBefore[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    const one = (typeof item === "object" && item !== null ? item : {}) as Record<string, unknown>;
    if (typeof one.publicationId !== "string" || typeof one.state !== "string") return [];
    return [{ publicationId: one.publicationId, state: one.state, at: typeof one.at === "string" ? one.at : null }];
  });
}

// The newest earlier post said in a sentence, with the account's name.
export function sentBeforeText(entry: SentBefore, account: string): string {
  const time = entry.at ? fullTime(entry.at) : "—";
  if (entry.state === "published") return t`This revision already went out on ${account} at ${time}. Publishing it again posts it twice.`;
  if (entry.state === "scheduled_on_platform") return t`This revision is already scheduled on ${account} for ${time}. Publishing it again posts it twice.`;
  return t`This revision is already on its way to ${account} (confirmed ${time}). Publishing it again may post it twice.`;
}
