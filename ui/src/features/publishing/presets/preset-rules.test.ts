import { describe, expect, it } from "vitest";
import { CONSENT_TEXT_VERSION, presetSaveBody, presetSettings, presetState, type Preset } from "./preset-rules";
import { interactionLocked, privacyOptionDisabled, type TikTokSettings } from "../rules/tiktok-settings";

const preset = (current: boolean): Preset => ({ provider: "tiktok", settings: {}, current, createdAt: "2026-01-01T00:00:00Z", via: "cli" });

describe("agent presets", () => {
  it.each([
    ["another platform", "facebook", { available: true, preset: preset(true) }, "hidden"],
    ["no answer", "tiktok", null, "hidden"],
    ["a current preset", "tiktok", { available: true, preset: preset(true) }, "in_effect"],
    ["a preset under older wording", "youtube", { available: true, preset: preset(false) }, "outdated"],
    ["a preset while presets are off", "tiktok", { available: false, preset: preset(true) }, "not_in_use"],
    ["no preset yet", "youtube", { available: true, preset: null }, "empty"],
    ["no preset while presets are off", "tiktok", { available: false, preset: null }, "hidden"],
  ] as const)("%s is %s", (_, provider, answer, state) => expect(presetState(provider, answer)).toBe(state));

  it("saves a YouTube preset without an empty category", () => {
    const settings = { privacyStatus: "public", madeForKids: true, syntheticMedia: false, notifySubscribers: true, categoryId: "", title: "Not a setting" };
    expect(presetSettings("youtube", settings)).toEqual({ privacyStatus: "public", madeForKids: true, syntheticMedia: false, notifySubscribers: true });
    expect(presetSettings("youtube", { ...settings, categoryId: "22" })).toMatchObject({ categoryId: "22" });
  });

  it.each([
    ["a video", "video", undefined],
    ["photos", "photos", true],
  ])("saves a TikTok preset for %s, with music only for photos", (_, format, music) => {
    const settings = { format, privacyLevel: "SELF_ONLY", allowComment: true, allowDuet: undefined, allowStitch: true, autoAddMusic: true, commercial: { yourBrand: true, brandedContent: false }, aiGenerated: false };
    const saved = presetSettings("tiktok", settings);
    expect(saved).toEqual({
      privacyLevel: "SELF_ONLY",
      allowComment: true,
      allowDuet: false,
      allowStitch: true,
      commercial: { yourBrand: true, brandedContent: false },
      aiGenerated: false,
      ...(music === undefined ? {} : { autoAddMusic: music }),
    });
    expect(presetSaveBody("tiktok", settings, CONSENT_TEXT_VERSION, "v2")).toEqual({ settings: saved, consentTextVersion: "agent-publishing-2026-10-25", presetTextVersion: "v2", accepted: true });
  });
});

describe("TikTok choices", () => {
  const video: TikTokSettings = { format: "video" };
  const branded: TikTokSettings = { format: "video", commercial: { yourBrand: false, brandedContent: true } };
  it.each([
    ["audited, public", "PUBLIC_TO_EVERYONE", false, video, false],
    ["unaudited, public", "PUBLIC_TO_EVERYONE", true, video, true],
    ["unaudited, only me", "SELF_ONLY", true, video, false],
    ["branded, only me", "SELF_ONLY", false, branded, true],
    ["unaudited and branded, only me", "SELF_ONLY", true, branded, true],
  ] as const)("%s: %s disabled %s", (_, option, unaudited, settings, disabled) => expect(privacyOptionDisabled(option, unaudited, settings)).toBe(disabled));

  it.each([
    [false, true, false],
    [true, true, false],
    [true, false, true],
    [true, undefined, true],
  ])("an interaction turned off by the creator (%s) and ticked (%s) is locked: %s", (off, ticked, locked) => expect(interactionLocked(off, ticked)).toBe(locked));
});
