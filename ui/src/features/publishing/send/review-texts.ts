// The words of the single-platform review: its title, the further accounts'
// heading, the notice once sent and the refusal of a further account.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { PublishPlatform } from "../rules/platforms";

export function reviewTitle(platform: PublishPlatform): string {
  switch (platform) {
    case "facebook":
      return t`Publish to Facebook`;
    case "threads":
      return t`Publish to Threads`;
    case "tiktok":
      return t`Publish to TikTok`;
    case "youtube":
      return t`Publish to YouTube`;
  }
}

export const furtherHeading = (platform: PublishPlatform) => (platform === "facebook" ? t`Also publish to` : t`Also send to`);

export function noAccountText(platform: PublishPlatform): string {
  switch (platform) {
    case "facebook":
      return t`No Facebook Page is connected to this project. Connect one in Channels, then come back.`;
    case "threads":
      return t`No Threads account is connected to this project. Connect one in Channels, then come back.`;
    case "tiktok":
      return t`No TikTok account is connected to this project. Connect one in Channels, then come back.`;
    case "youtube":
      return t`No YouTube channel is connected to this project. Connect one in Channels, then come back.`;
  }
}

// due: the time the platform holds the post until, when scheduled.
export function sentNotice(platform: PublishPlatform, title: string, due?: string): string {
  switch (platform) {
    case "facebook":
      return due ? t`${title} is with Facebook, which holds it until ${due}. Follow each Page’s result in Publishing.` : t`${title} is being published to Facebook. Follow each Page’s result in Publishing.`;
    case "threads":
      return t`${title} is being sent to Threads. Follow each account’s result in Publishing.`;
    case "tiktok":
      return t`${title} is being sent to TikTok. Follow each account’s result in Publishing.`;
    case "youtube":
      return due ? t`${title} is being uploaded to YouTube, which holds it private until ${due}. Follow each channel’s result in Publishing.` : t`${title} is being uploaded to YouTube. Follow each channel’s result in Publishing.`;
  }
}

export function furtherRefusedText(platform: PublishPlatform, name: string, reasons: string): string {
  switch (platform) {
    case "facebook":
      return t`${name} cannot take this post: ${reasons} Untick it or review it on its own. Nothing was sent.`;
    case "youtube":
      return t`${name} cannot take this video with these settings: ${reasons} Untick it or review it on its own. Nothing was sent.`;
    default:
      return t`${name} cannot take this post with these settings: ${reasons} Untick it or review it on its own. Nothing was sent.`;
  }
}

export const notEligibleText = () => t`not eligible.`;
