// What the publishing screens say per platform: the one-line summary of a
// post's settings, the platforms' own explanations of failure reasons (what
// happened, then what to do), where to look when an outcome is unknown or a
// post has no link, and the state labels and cancel rule a platform changes.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { FacebookSettings, ThreadsSettings, YouTubeSettings } from "./platform-settings";
import { privacyLabel, type TikTokSettings } from "./tiktok-settings";
import type { PublishPlatform } from "./platforms";

const joined = (parts: (string | false | undefined)[]) => parts.filter(Boolean).join(" · ");

export function facebookSummary(s: FacebookSettings): string {
  const format = s.format === "text" ? t`Text post` : s.format === "photo" ? t`Photo post` : s.format === "video" ? t`Video post` : t`Page post`;
  const title = s.title?.trim();
  return joined([format, t`public`, Boolean(s.link?.trim()) && t`with link`, title && t`title “${title}”`]);
}

export function tiktokSummary(s: TikTokSettings): string {
  const privacy = s.privacyLevel ? privacyLabel(s.privacyLevel) : t`Privacy not set`;
  const disclosure = s.commercial?.brandedContent ? t`paid partnership` : s.commercial?.yourBrand ? t`promotional` : t`no disclosure`;
  return joined([privacy, s.allowComment ? t`comments on` : t`comments off`, disclosure]);
}

export function threadsFormatLabel(format: ThreadsSettings["format"] | undefined): string {
  switch (format) {
    case "text":
      return t`Text post`;
    case "photo":
      return t`Photo post`;
    case "video":
      return t`Video post`;
    case "photos":
      return t`Carousel`;
    default:
      return t`Post`;
  }
}

export function threadsRepliesLabel(control: ThreadsSettings["replyControl"] | undefined): string {
  switch (control) {
    case "everyone":
      return t`Everyone`;
    case "accounts_you_follow":
      return t`Accounts you follow`;
    case "mentioned_only":
      return t`Only accounts you mention`;
    default:
      return t`not set`;
  }
}

export function threadsSummary(s: ThreadsSettings): string {
  const replies = threadsRepliesLabel(s.replyControl);
  return joined([threadsFormatLabel(s.format), t`replies: ${replies}`]);
}

export function youtubeSummary(s: YouTubeSettings): string {
  const visibility = s.privacyStatus === "private" ? t`Private` : s.privacyStatus === "unlisted" ? t`Unlisted` : s.privacyStatus === "public" ? t`Public` : t`Visibility not set`;
  return joined([visibility, s.madeForKids ? t`made for kids` : t`not made for kids`, s.syntheticMedia ? t`altered content disclosed` : t`no altered content`]);
}

// A failure reason in the platform's own words, or nothing when the general
// explanation applies.
export function platformReason(platform: PublishPlatform, reason: string): [string, string] | undefined {
  switch (`${platform}:${reason}`) {
    case "tiktok:reconnect":
      return [t`Not sent: TikTok signed Pellora out of this account.`, t`Reconnect the account in Channels, then resume. Nothing was posted.`];
    case "tiktok:creator":
      return [t`Not sent: TikTok isn’t taking posts from this creator right now.`, t`Check the account in the TikTok app (posting limits, account settings), then resume.`];
    case "tiktok:account_refused":
      return [t`Not sent: TikTok refused this account.`, t`Check the account in the TikTok app, then reconnect it in Channels.`];
    case "tiktok:media":
      return [t`Not sent: TikTok couldn’t use the media.`, t`Check the file’s format, size and length against what TikTok takes, then try again.`];
    case "tiktok:configuration":
      return [t`Not sent: TikTok refused Pellora’s setup for this post.`, t`Try again later. If it keeps failing, tell us; nothing was posted.`];
    case "tiktok:destination_not_linked":
      return [t`Not sent: this TikTok account is no longer linked to the project.`, t`Add the account to the project again in Channels, then resume.`];
    case "tiktok:provider_inbox_review":
      return [t`TikTok sent the post to the creator’s inbox for review.`, t`Open the TikTok app to finish the post there.`];
    case "facebook:reconnect":
      return [t`Not sent: Facebook signed Pellora out of this Page.`, t`Reconnect the Page in Channels, then resume. Nothing was posted.`];
    case "facebook:account_refused":
      return [t`Not sent: Facebook refused posts to this Page from your role.`, t`Ask a Page admin for a role that can post, then resume.`];
    case "facebook:configuration":
      return [t`Not sent: Facebook couldn’t fetch the media of this post.`, t`Try again in a while. Text posts are not affected.`];
    case "threads:quota":
      return [t`Not sent: this Threads account reached its posting limit (250 posts in 24 hours).`, t`Try again once fewer posts were made in the last 24 hours.`];
    case "youtube:quota":
      return [t`Not sent: YouTube’s daily upload limit was reached.`, t`Try again tomorrow. Nothing was uploaded.`];
    case "youtube:upload_not_started":
      return [t`Not sent: the upload to YouTube didn’t start.`, t`Try again. Nothing was uploaded.`];
    case "youtube:upload_interrupted":
      return [t`Not sent: the upload to YouTube was interrupted, and YouTube keeps no partial video.`, t`Try again to upload the whole video.`];
    case "youtube:media_changed":
      return [t`Not sent: the video changed after it was checked.`, t`Check the post again and confirm it again.`];
    case "youtube:creator":
      return [t`Not sent: YouTube isn’t taking uploads from this channel right now.`, t`Check the channel in YouTube Studio, then try again.`];
    case "youtube:status_unavailable":
      return [t`YouTube didn’t say what became of this video.`, t`Look in YouTube Studio, including private videos, before trying again.`];
  }
}

export function unknownCheck(platform: PublishPlatform): string {
  switch (platform) {
    case "tiktok":
      return t`Look in the TikTok app, including private posts, before trying again.`;
    case "facebook":
      return t`Look at the Page’s posts and its Publishing tools on Facebook before trying again.`;
    case "threads":
      return t`Look on the account’s profile in the Threads app before trying again.`;
    case "youtube":
      return t`Look in YouTube Studio, including private videos, before trying again.`;
  }
}

export function noPostLink(platform: PublishPlatform): string {
  switch (platform) {
    case "tiktok":
      return t`TikTok gave no link to this post. Find it on the account’s profile in the TikTok app.`;
    case "facebook":
      return t`Facebook gave no link to this post. Find it among the Page’s posts.`;
    case "threads":
      return t`Threads gave no link to this post. Find it on the account’s profile in the Threads app.`;
    case "youtube":
      return t`YouTube gave no link to this video. Find it under Content in YouTube Studio.`;
  }
}

// The target states a platform names in its own way.
export function platformStateLabel(platform: PublishPlatform, state: string): string | undefined {
  if (platform !== "youtube") return undefined;
  if (state === "sending") return t`Uploading to YouTube`;
  if (state === "processing") return t`YouTube is processing`;
}

// Threads can still drop a post while it is processing.
export const cancelWhileProcessing = (platform: string) => platform === "threads";
