// What differs per platform in a publishing lane: the settings it starts
// from, what of them is sent, how they are checked, which choices stay
// unchosen until the person opens the settings, and the hint for the first.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import {
  consentTextVersions,
  facebookDefaults,
  facebookPayload,
  threadsDefaults,
  tiktokDefaults,
  youtubeDefaults,
  type FacebookSettings,
  type ThreadsSettings,
  type YouTubeSettings,
} from "../rules/platform-settings";
import { validateFacebook, validateThreads, validateTikTok, validateYouTube, type Issues } from "../rules/platform-validators";
import type { TikTokSettings } from "../rules/tiktok-settings";
import type { PublishPlatform } from "../rules/platforms";
import { answerCopy, type PreflightAnswer } from "./preflight";

export type AnySettings = FacebookSettings | TikTokSettings | ThreadsSettings | YouTubeSettings;

export interface LaneEngine {
  defaults(answer: PreflightAnswer): AnySettings;
  payload(settings: AnySettings): unknown;
  validate(settings: AnySettings, answer: PreflightAnswer | undefined): Issues;
  // Fields no one has chosen yet: their issues stay quiet until the settings are opened.
  unchosen(settings: AnySettings): string[];
  nextStep(field: string): string;
  textVersion: string;
}

const mediaOf = (answer: PreflightAnswer | undefined) => (answer?.media ?? []).map((m) => ({ name: m.name, mimeType: m.mimeType }));

const facebook: LaneEngine = {
  defaults: (answer) => facebookDefaults(answerCopy(answer)),
  payload: (s) => facebookPayload(s as FacebookSettings),
  validate: (s) => validateFacebook(s as FacebookSettings),
  unchosen: (s) => {
    const fb = s as FacebookSettings;
    return fb.format === "text" && fb.message.trim() === "" && !fb.link?.trim() ? ["message"] : [];
  },
  nextStep: () => t`Write the Facebook message`,
  textVersion: consentTextVersions.facebook,
};

const tiktok: LaneEngine = {
  defaults: (answer) => tiktokDefaults(answerCopy(answer)),
  payload: (s) => s,
  validate: (s) => validateTikTok(s as TikTokSettings),
  unchosen: (s) => ((s as TikTokSettings).privacyLevel ? [] : ["privacyLevel"]),
  nextStep: () => t`Choose TikTok privacy`,
  textVersion: consentTextVersions.tiktok,
};

const threads: LaneEngine = {
  defaults: (answer) => threadsDefaults(answerCopy(answer)),
  payload: (s) => s,
  validate: (s, answer) => validateThreads(s as ThreadsSettings, mediaOf(answer)),
  unchosen: (s) => {
    const th = s as ThreadsSettings;
    return th.format === "text" && th.text.trim() === "" ? ["text"] : [];
  },
  nextStep: () => t`Write the Threads text`,
  textVersion: consentTextVersions.threads,
};

const youtubeNext: Record<string, () => string> = {
  privacyStatus: () => t`Choose YouTube visibility`,
  madeForKids: () => t`Say whether the video is made for kids`,
  syntheticMedia: () => t`Answer YouTube’s altered-content question`,
};

const youtube: LaneEngine = {
  defaults: (answer) => youtubeDefaults(answerCopy(answer), answer.internalTitle ?? ""),
  payload: (s) => {
    const { categoryId, ...rest } = s as YouTubeSettings;
    return categoryId ? { ...rest, categoryId } : rest;
  },
  validate: (s) => validateYouTube(s as YouTubeSettings),
  unchosen: (s) => {
    const yt = s as YouTubeSettings;
    return [yt.privacyStatus === null && "privacyStatus", yt.madeForKids === null && "madeForKids", yt.syntheticMedia === null && "syntheticMedia"].filter(Boolean) as string[];
  },
  nextStep: (field) => youtubeNext[field]?.() ?? t`Choose YouTube visibility`,
  textVersion: consentTextVersions.youtube,
};

export const laneEngines: Readonly<Record<PublishPlatform, LaneEngine>> = { facebook, tiktok, threads, youtube };

// Threads keeps its alt texts in step with the copy the check read.
export function syncThreadsAltText(settings: ThreadsSettings, answer: PreflightAnswer): ThreadsSettings {
  const altText = answerCopy(answer).media.map((m) => m.altText?.trim() || null);
  return JSON.stringify(altText) === JSON.stringify(settings.altText) ? settings : { ...settings, altText };
}
