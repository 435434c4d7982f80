// TikTok's settings of one post and what its creator allows: the privacy
// labels, the text limits and which choices the form offers.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";

export const TIKTOK_PRIVACY = ["PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"] as const;

export const tiktokTextLimits = { caption: 2200, title: 90, description: 4000 } as const;

export interface TikTokCommercial {
  yourBrand: boolean;
  brandedContent: boolean;
}

export interface TikTokSettings {
  format: "video" | "photos";
  title?: string;
  caption?: string;
  description?: string;
  privacyLevel?: string | null;
  allowComment?: boolean;
  allowDuet?: boolean;
  allowStitch?: boolean;
  coverIndex?: number;
  autoAddMusic?: boolean;
  commercial?: TikTokCommercial | null;
  aiGenerated?: boolean;
}

export interface CreatorInfo {
  privacyOptions: string[];
  commentDisabled?: boolean;
  duetDisabled?: boolean;
  stitchDisabled?: boolean;
}

export function tiktokPrivacyLabels(): Record<string, string> {
  return {
    PUBLIC_TO_EVERYONE: t`Everyone`,
    MUTUAL_FOLLOW_FRIENDS: t`Friends`,
    FOLLOWER_OF_CREATOR: t`Followers`,
    SELF_ONLY: t`Only me`,
  };
}

export function privacyLabel(value: string | null | undefined): string {
  if (!value) return t`Not chosen`;
  return tiktokPrivacyLabels()[value] ?? value;
}

export const isBrandedContent = (settings: { commercial?: TikTokCommercial | null }) => settings.commercial?.brandedContent === true;

// Until TikTok approves the app only private posts are possible, and branded
// content can never be private.
export function privacyOptionDisabled(option: string, unaudited: boolean, settings: TikTokSettings): boolean {
  return (unaudited && option !== "SELF_ONLY") || (isBrandedContent(settings) && option === "SELF_ONLY");
}

// An interaction the creator turned off may only be switched off, never on.
export const interactionLocked = (creatorOff: boolean | undefined, ticked: boolean | undefined) => creatorOff === true && ticked !== true;
