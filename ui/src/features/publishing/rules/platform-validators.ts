// Each platform's checks of its post settings, as a map from field to the
// message shown at that field (empty when valid). Nothing here shortens or
// changes the person's text: too long is an error to fix.
import { t } from "@lingui/core/macro";
import { formatLocale } from "../../../i18n/i18n";
import { platformTakes } from "../../media/media-format";
import type { FacebookSettings, ThreadsSettings, YouTubeSettings } from "./platform-settings";
import { tiktokTextLimits, type TikTokSettings } from "./tiktok-settings";

export type Issues = Record<string, string>;

const number = (n: number) => new Intl.NumberFormat(formatLocale()).format(n);

export function validateFacebook(s: FacebookSettings): Issues {
  const issues: Issues = {};
  const link = s.link ?? "";
  if (link !== "" && !isWebAddress(link)) issues.link = t`Enter a full web address starting with https://, up to 2,048 characters.`;
  if (s.message.length > 100_000) issues.message = t`Keep this under 100,000 characters.`;
  if (s.format === "text" && s.message.trim() === "" && link.trim() === "") issues.message = t`Write a message or add a link. An empty post cannot be published.`;
  if (s.format === "video" && (s.title ?? "").trim().length > 1000) issues.title = t`Keep the title under 1,000 characters.`;
  return issues;
}

function isWebAddress(text: string): boolean {
  if (text.length > 2048 || !/^https?:\/\//i.test(text)) return false;
  try {
    const url = new URL(text);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
  } catch {
    return false;
  }
}

export function validateTikTok(s: TikTokSettings): Issues {
  const issues: Issues = {};
  const texts = s.format === "video" ? (["caption"] as const) : (["title", "description"] as const);
  for (const field of texts) {
    const length = (s[field] ?? "").length;
    const max = tiktokTextLimits[field];
    if (length > max) {
      const shownLength = number(length);
      const shownMax = number(max);
      issues[field] = t`${shownLength} of ${shownMax} characters. Shorten it; Pellora never cuts your text.`;
    }
  }
  if (!s.privacyLevel) issues.privacyLevel = t`Choose who can view this post. Nothing is selected by default.`;
  if (s.commercial && !s.commercial.yourBrand && !s.commercial.brandedContent)
    issues.commercial = t`Choose Your brand, Branded content or both, or turn disclosure off.`;
  else if (s.commercial?.brandedContent && s.privacyLevel === "SELF_ONLY")
    issues.commercial = t`Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself.`;
  return issues;
}

const emojiPiece = /\p{Extended_Pictographic}|\p{Emoji_Modifier}|\p{Regional_Indicator}|\u200D|\uFE0F|\u20E3/u;
const utf8Length = (codePoint: number) => (codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4);

// Threads counts an emoji piece by its UTF-8 length and everything else as one.
export function threadsTextUnits(text: string): number {
  let units = 0;
  for (const piece of text) units += emojiPiece.test(piece) ? utf8Length(piece.codePointAt(0)!) : 1;
  return units;
}

export const threadsLinks = (text: string) => [...new Set(text.match(/https?:\/\/[^\s<>"]+/g) ?? [])];

export const threadsLimits = { units: 500, links: 5 } as const;

export function validateThreads(s: ThreadsSettings, media: readonly { name: string; mimeType: string }[]): Issues {
  const issues: Issues = {};
  const units = threadsTextUnits(s.text);
  if (units > threadsLimits.units) {
    const shownUnits = number(units);
    const max = threadsLimits.units;
    issues.text = t`${shownUnits} of ${max} characters (emoji count as 2–4). Shorten it; nothing is truncated automatically.`;
  } else if (s.format === "text" && s.text.trim() === "") issues.text = t`A text post needs text.`;
  if (threadsLinks(s.text).length > threadsLimits.links) {
    const maxLinks = threadsLimits.links;
    issues.links = t`Use at most ${maxLinks} different links.`;
  }
  const refused = media.filter((m) => !platformTakes("threads", m.mimeType)).map((m) => m.name);
  if (refused.length > 0) {
    const files = refused.join(", ");
    issues.media = t`Threads can’t post ${files}. It takes JPEG or PNG images and MP4 videos.`;
  }
  return issues;
}

export const youtubeLimits = { title: 100, descriptionBytes: 5000 } as const;

export function validateYouTube(s: YouTubeSettings): Issues {
  const issues: Issues = {};
  const title = s.title.trim();
  const titleLength = [...title].length;
  if (title === "") issues.title = t`Add a title. YouTube needs one.`;
  else if (titleLength > youtubeLimits.title) {
    const shown = number(titleLength);
    const maxTitle = youtubeLimits.title;
    issues.title = t`${shown} of ${maxTitle} characters. Shorten it; nothing is truncated automatically.`;
  } else if (/[<>]/.test(title)) issues.title = t`YouTube does not accept < or > in titles.`;
  const bytes = new TextEncoder().encode(s.description).length;
  if (bytes > youtubeLimits.descriptionBytes) {
    const shown = number(bytes);
    const maxBytes = number(youtubeLimits.descriptionBytes);
    issues.description = t`${shown} of ${maxBytes} bytes. Shorten it; nothing is truncated automatically.`;
  } else if (/[<>]/.test(s.description)) issues.description = t`YouTube does not accept < or > in descriptions.`;
  if (!s.privacyStatus) issues.privacyStatus = t`Choose who can watch this video. Nothing is selected by default.`;
  if (s.madeForKids === null) issues.madeForKids = t`Say whether this video is made for kids. YouTube requires the answer.`;
  if (s.syntheticMedia === null) issues.syntheticMedia = t`Say whether this video has realistic altered or synthetic content.`;
  return issues;
}
