// Agent presets: the post settings under which agents may publish to a
// TikTok or YouTube destination without asking each time.
import type { TikTokCommercial } from "../rules/tiktok-settings";

// The consent wording the person agreed to when saving a preset.
export const CONSENT_TEXT_VERSION = "agent-publishing-2026-10-25";

export interface Preset {
  provider: string;
  settings: Record<string, unknown>;
  current: boolean;
  createdAt: string;
  via: string;
}

export interface PresetAnswer {
  available: boolean;
  preset: Preset | null;
}

export type PresetState = "hidden" | "in_effect" | "outdated" | "not_in_use" | "empty";

const takesPresets = (provider: string) => provider === "tiktok" || provider === "youtube";

export function presetState(provider: string, answer: PresetAnswer | null | undefined): PresetState {
  if (!takesPresets(provider) || !answer) return "hidden";
  if (answer.preset) return !answer.available ? "not_in_use" : answer.preset.current ? "in_effect" : "outdated";
  return answer.available ? "empty" : "hidden";
}

const flag = (value: unknown) => value === true;

export function presetSettings(provider: string, settings: Record<string, unknown>): Record<string, unknown> {
  if (provider === "youtube") {
    const out: Record<string, unknown> = {
      privacyStatus: settings.privacyStatus,
      madeForKids: flag(settings.madeForKids),
      syntheticMedia: flag(settings.syntheticMedia),
      notifySubscribers: flag(settings.notifySubscribers),
    };
    if (typeof settings.categoryId === "string" && settings.categoryId !== "") out.categoryId = settings.categoryId;
    return out;
  }
  const commercial = settings.commercial as TikTokCommercial | null | undefined;
  const out: Record<string, unknown> = {
    privacyLevel: settings.privacyLevel,
    allowComment: flag(settings.allowComment),
    allowDuet: flag(settings.allowDuet),
    allowStitch: flag(settings.allowStitch),
    commercial: commercial ? { yourBrand: flag(commercial.yourBrand), brandedContent: flag(commercial.brandedContent) } : null,
    aiGenerated: flag(settings.aiGenerated),
  };
  // Music is only added to photo posts.
  if (settings.format === "photos") out.autoAddMusic = flag(settings.autoAddMusic);
  return out;
}

export function presetSaveBody(provider: string, settings: Record<string, unknown>, consentTextVersion: string, presetTextVersion: string) {
  return { settings: presetSettings(provider, settings), consentTextVersion, presetTextVersion, accepted: true as const };
}

export function readPresetAnswer(value: unknown): PresetAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as { available?: unknown; preset?: unknown };
  const p = v.preset as Partial<Preset> | null | undefined;
  const preset =
    p && typeof p === "object"
      ? {
          provider: String(p.provider ?? ""),
          settings: typeof p.settings === "object" && p.settings !== null ? (p.settings as Record<string, unknown>) : {},
          current: p.current === true,
          createdAt: String(p.createdAt ?? ""),
          via: String(p.via ?? ""),
        }
      : null;
  return { available: v.available === true, preset };
}
