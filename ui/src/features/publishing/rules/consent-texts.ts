// The sentences a person ticks to consent to a post or to an agent preset.
// They are the platforms' required wording and stay in English whatever the
// interface language; each publish request carries the version of the one
// that was ticked. Policy names are links, opened through the opener.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { consentTextVersions, presetTextVersion } from "./platform-settings";
import type { PublishPlatform } from "./platforms";

export type SentencePart = string | { text: string; href: string };

export interface ConsentSentence {
  parts: SentencePart[];
  textVersion: string;
}

export const policyAddresses = {
  tiktokMusicUsage: "https://www.tiktok.com/legal/page/global/music-usage-confirmation/en",
  tiktokBrandedContent: "https://www.tiktok.com/legal/page/global/bc-policy/en",
  youtubeTerms: "https://www.youtube.com/t/terms",
} as const;

export const sentenceText = (parts: readonly SentencePart[]) => parts.map((part) => (typeof part === "string" ? part : part.text)).join("");

export const consentHint = () => t`Required every time. Connecting an account is not consent.`;

function tiktokPolicies(branded: boolean): SentencePart[] {
  const music = { text: "Music Usage Confirmation", href: policyAddresses.tiktokMusicUsage };
  return branded ? [music, " and ", { text: "Branded Content Policy", href: policyAddresses.tiktokBrandedContent }] : [music];
}

const youtubeTerms = { text: "YouTube’s Terms of Service", href: policyAddresses.youtubeTerms };

export interface ConsentChoice {
  accounts: readonly string[];
  scheduled: boolean;
  branded?: boolean;
}

export function consentSentence(platform: PublishPlatform, { accounts, scheduled, branded = false }: ConsentChoice): ConsentSentence {
  const names = accounts.join(", ");
  const timing = scheduled ? "at the time above" : "now";
  const textVersion = consentTextVersions[platform];
  switch (platform) {
    case "tiktok": {
      const opening =
        accounts.length > 1
          ? `I reviewed this content, these accounts and settings and consent to Pellora sending this media to TikTok ${timing} on ${names}. By posting, I agree to TikTok’s `
          : `I reviewed this content, account and settings and consent to Pellora sending this media to TikTok ${timing}. By posting, I agree to TikTok’s `;
      return { parts: [opening, ...tiktokPolicies(branded), "."], textVersion };
    }
    case "facebook":
      return {
        parts: [
          scheduled
            ? `I consent to Pellora sending this to ${names} on Facebook now, for Facebook to publish at the time above.`
            : `I consent to Pellora publishing this to ${names} on Facebook now.`,
        ],
        textVersion,
      };
    case "threads":
      return { parts: [`I consent to Pellora publishing this to ${names} on Threads ${timing}.`], textVersion };
    case "youtube": {
      const when = scheduled ? "now, for YouTube to publish at the time above," : "now";
      return { parts: [`I consent to Pellora uploading this video to ${names} on YouTube ${when} with these settings. By uploading, I agree to `, youtubeTerms, "."], textVersion };
    }
  }
}

export interface PresetSentence {
  parts: SentencePart[];
  consentTextVersion: string;
  presetTextVersion: string;
}

export function presetSentence(platform: "tiktok" | "youtube", name: string, branded = false): PresetSentence {
  const versions = { consentTextVersion: consentTextVersions[platform], presetTextVersion };
  if (platform === "youtube")
    return {
      parts: [`I let agents upload videos to ${name} on YouTube with these settings, without asking me each time, until I revoke this. By uploading, I agree to `, youtubeTerms, "."],
      ...versions,
    };
  return {
    parts: [`I let agents post to ${name} on TikTok with these settings, without asking me each time, until I revoke this. By posting, I agree to TikTok’s `, ...tiktokPolicies(branded), "."],
    ...versions,
  };
}
