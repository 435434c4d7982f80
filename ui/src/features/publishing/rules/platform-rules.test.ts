import { describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { mediaConversionWarning } from "../../media/media-format";
import { consentSentence, presetSentence, sentenceText } from "./consent-texts";
import { mediaFactsText } from "./media-facts-text";
import { createSettingsStore, facebookDefaults, facebookPayload, threadsDefaults, tiktokDefaults, youtubeDefaults, type YouTubeSettings } from "./platform-settings";
import type { TikTokSettings } from "./tiktok-settings";
import { facebookSummary, threadsSummary, tiktokSummary, youtubeSummary } from "./platform-texts";
import { threadsLinks, threadsTextUnits, validateFacebook, validateThreads, validateTikTok, validateYouTube } from "./platform-validators";

// The tables below call the texts while the file is collected.
i18n.activate("en");

const flag = "\u{1F1FB}\u{1F1F3}"; // two regional indicators, 4 UTF-8 bytes each
const photo = { kind: "image" as const, altText: "  a cat  " };
const video = { kind: "video" as const };

describe("Threads text", () => {
  it.each([
    ["plain letters", "a".repeat(500), 500],
    ["498 letters and a flag", "a".repeat(498) + flag, 506],
    ["a family emoji with joiners", "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}", 18],
    ["a keycap", "1\uFE0F\u20E3", 7],
    ["accents and CJK count one each", "é漢字", 3],
  ])("%s", (_, text, units) => expect(threadsTextUnits(text)).toBe(units));

  it("refuses 506 units, counts a repeated link once and names files it can't post", () => {
    const settings = threadsDefaults({ body: "a".repeat(498) + flag, media: [] });
    expect(validateThreads(settings, [])).toEqual({
      text: "506 of 500 characters (emoji count as 2–4). Shorten it; nothing is truncated automatically.",
    });
    const link = "see https://example.com/a and https://example.com/a, https://example.com/a";
    expect(threadsLinks(link)).toEqual(["https://example.com/a", "https://example.com/a,"]);
    expect(threadsLinks("x https://a.test/1 https://a.test/1 https://a.test/1")).toHaveLength(1);
    const six = Array.from({ length: 6 }, (_, i) => `https://a.test/${i}`).join(" ");
    expect(validateThreads({ ...settings, text: six }, [{ name: "cut.webm", mimeType: "video/webm" }, { name: "ok.png", mimeType: "image/png" }])).toEqual({
      links: "Use at most 5 different links.",
      media: "Threads can’t post cut.webm. It takes JPEG or PNG images and MP4 videos.",
    });
    expect(validateThreads({ ...settings, text: "  " }, [])).toEqual({ text: "A text post needs text." });
  });
});

describe("YouTube", () => {
  const ok: YouTubeSettings = { ...youtubeDefaults({ body: "", media: [video] }, "Clip"), privacyStatus: "unlisted", madeForKids: false, syntheticMedia: false };

  it.each<[string, Partial<YouTubeSettings>, Record<string, string>]>([
    ["100 code points with emoji", { title: "🎬".repeat(50) + "a".repeat(50) }, {}],
    ["101 code points", { title: "🎬".repeat(101) }, { title: "101 of 100 characters. Shorten it; nothing is truncated automatically." }],
    ["a blank title", { title: "   " }, { title: "Add a title. YouTube needs one." }],
    ["angle brackets", { title: "a <b>", description: "x > y" }, { title: "YouTube does not accept < or > in titles.", description: "YouTube does not accept < or > in descriptions." }],
    ["5,000 bytes", { description: "é".repeat(2500) }, {}],
    ["5,001 bytes", { description: "é".repeat(2500) + "a" }, { description: "5,001 of 5,000 bytes. Shorten it; nothing is truncated automatically." }],
    [
      "nothing answered",
      { privacyStatus: null, madeForKids: null, syntheticMedia: null },
      {
        privacyStatus: "Choose who can watch this video. Nothing is selected by default.",
        madeForKids: "Say whether this video is made for kids. YouTube requires the answer.",
        syntheticMedia: "Say whether this video has realistic altered or synthetic content.",
      },
    ],
  ])("%s", (_, change, issues) => expect(validateYouTube({ ...ok, ...change })).toEqual(issues));

  it("takes the public title, else the caller's fallback", () => {
    expect(youtubeDefaults({ body: "b", publicTitle: "Launch", media: [video] }, "Clip").title).toBe("Launch");
    expect(ok.title).toBe("Clip");
  });
});

describe("Facebook", () => {
  it.each<[string, string, Record<string, string>]>([
    ["a full address", "HTTPS://example.com/x", {}],
    ["no scheme", "example.com", { link: "Enter a full web address starting with https://, up to 2,048 characters." }],
    ["another scheme", "ftp://example.com", { link: "Enter a full web address starting with https://, up to 2,048 characters." }],
    ["too long", "https://example.com/" + "a".repeat(2029), { link: "Enter a full web address starting with https://, up to 2,048 characters." }],
  ])("%s", (_, link, issues) => expect(validateFacebook({ format: "text", message: "hi", link })).toEqual(issues));

  it("refuses an empty text post and sends no blank link or title", () => {
    expect(validateFacebook({ format: "text", message: "  " })).toEqual({ message: "Write a message or add a link. An empty post cannot be published." });
    const settings = facebookDefaults({ body: "Hello", publicTitle: "Launch", linkUrl: "", media: [video] });
    expect(settings).toEqual({ format: "video", message: "Hello", title: "Launch" });
    expect(facebookPayload({ ...settings, link: "  ", title: " Launch " })).toEqual({ format: "video", message: "Hello", title: "Launch" });
    expect(facebookSummary({ ...settings, link: "https://a.test" })).toBe("Video post · public · with link · title “Launch”");
  });
});

describe("TikTok", () => {
  const base: TikTokSettings = { ...tiktokDefaults({ body: "hi", media: [video] }), privacyLevel: "SELF_ONLY" };

  it("starts with nothing chosen for the person", () => {
    expect(tiktokDefaults({ body: "hi", media: [video] })).toEqual({
      format: "video", caption: "hi", allowDuet: false, allowStitch: false, privacyLevel: null, allowComment: false, commercial: null, aiGenerated: false,
    });
    expect(tiktokDefaults({ body: "words", publicTitle: null, media: [photo] })).toMatchObject({ format: "photos", title: "", description: "words", autoAddMusic: false, coverIndex: 0 });
  });

  it("refuses branded content as “Only me” rather than changing either", () => {
    const branded = { ...base, commercial: { yourBrand: false, brandedContent: true } };
    expect(validateTikTok(branded)).toEqual({ commercial: "Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself." });
    expect(branded.privacyLevel).toBe("SELF_ONLY");
    expect(tiktokSummary({ ...branded, privacyLevel: "PUBLIC_TO_EVERYONE", allowComment: true })).toBe("Everyone · comments on · paid partnership");
    expect(validateTikTok({ ...base, privacyLevel: null, commercial: { yourBrand: false, brandedContent: false }, caption: "x".repeat(2201) })).toEqual({
      caption: "2,201 of 2,200 characters. Shorten it; Pellora never cuts your text.",
      privacyLevel: "Choose who can view this post. Nothing is selected by default.",
      commercial: "Choose Your brand, Branded content or both, or turn disclosure off.",
    });
  });
});

describe("settings store", () => {
  it("withdraws consent on any edit and ignores edits before the first reset", () => {
    const store = createSettingsStore<{ text: string }>();
    store.update({ text: "early" });
    expect(store.get().settings).toBeUndefined();
    store.reset({ text: "a" });
    store.consent(true);
    store.update((s) => ({ text: s.text + "b" }));
    expect(store.get()).toEqual({ settings: { text: "ab" }, consent: false, changed: true, commit: 0 });
    store.consent(true);
    store.commit();
    expect(store.get()).toMatchObject({ consent: false, commit: 1 });
  });
});

describe("consent sentences", () => {
  it.each([
    [
      "TikTok, two accounts, branded, now",
      sentenceText(consentSentence("tiktok", { accounts: ["Ana", "Bo"], scheduled: false, branded: true }).parts),
      "I reviewed this content, these accounts and settings and consent to Pellora sending this media to TikTok now on Ana, Bo. By posting, I agree to TikTok’s Music Usage Confirmation and Branded Content Policy.",
    ],
    [
      "TikTok, one account, scheduled",
      sentenceText(consentSentence("tiktok", { accounts: ["Ana"], scheduled: true }).parts),
      "I reviewed this content, account and settings and consent to Pellora sending this media to TikTok at the time above. By posting, I agree to TikTok’s Music Usage Confirmation.",
    ],
    ["Facebook, scheduled", sentenceText(consentSentence("facebook", { accounts: ["Shop", "Cafe"], scheduled: true }).parts), "I consent to Pellora sending this to Shop, Cafe on Facebook now, for Facebook to publish at the time above."],
    ["Threads, now", sentenceText(consentSentence("threads", { accounts: ["ana"], scheduled: false }).parts), "I consent to Pellora publishing this to ana on Threads now."],
    [
      "YouTube, scheduled",
      sentenceText(consentSentence("youtube", { accounts: ["Ana TV"], scheduled: true }).parts),
      "I consent to Pellora uploading this video to Ana TV on YouTube now, for YouTube to publish at the time above, with these settings. By uploading, I agree to YouTube’s Terms of Service.",
    ],
    [
      "TikTok preset",
      sentenceText(presetSentence("tiktok", "Ana").parts),
      "I let agents post to Ana on TikTok with these settings, without asking me each time, until I revoke this. By posting, I agree to TikTok’s Music Usage Confirmation.",
    ],
  ])("%s", (_, text, expected) => expect(text).toBe(expected));

  it("carries the versions and links the policies", () => {
    expect(consentSentence("youtube", { accounts: ["a"], scheduled: false })).toMatchObject({ textVersion: "youtube-upload-2026-11-27", parts: [expect.any(String), { href: "https://www.youtube.com/t/terms" }, "."] });
    expect(presetSentence("youtube", "a")).toMatchObject({ consentTextVersion: "youtube-upload-2026-11-27", presetTextVersion: "consent-preset-2026-11-18" });
  });
});

describe("summaries and media facts", () => {
  it.each([
    [threadsSummary(threadsDefaults({ body: "", media: [photo, photo] })), "Carousel · replies: Everyone"],
    [youtubeSummary({ ...youtubeDefaults({ body: "", media: [] }, "t"), madeForKids: true }), "Visibility not set · made for kids · no altered content"],
    [mediaFactsText({ accessible: false }), "Not uploaded yet"],
    [mediaFactsText({ accessible: true, facts: null }), "Could not be read"],
    [mediaFactsText({ accessible: true, facts: { kind: "image", format: "gif", width: 640, height: 480, animated: true } }), "GIF · 640 × 480 · animated"],
    [mediaFactsText({ accessible: true, facts: { kind: "video", container: "mp4", codec: "h264", width: 1080, height: 1920, durationMs: 30_040 } }), "MP4 · h264 · 1080 × 1920 · 30.0 s"],
    [mediaFactsText({ accessible: true, facts: { kind: "video", container: "webm", width: 1, height: 1 } }), "WEBM · unknown codec · 1 × 1 · duration unknown"],
    [threadsDefaults({ body: "", media: [photo, video] }).altText, ["a cat", null]],
    [mediaConversionWarning("image/webp", ["facebook", "threads"]), "WebP won’t post to Facebook or Threads. Use JPEG or PNG photos."],
  ])("%j", (value, expected) => expect(value).toEqual(expected));
});
