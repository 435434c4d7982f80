import { describe, expect, it } from "vitest";
import {
  copyFacts,
  fieldRules,
  fitChannels,
  inferContentType,
  lengthText,
  suggestType,
  typeBlocks,
  typeLockState,
  typeMismatch,
  videoShape,
  type CopyFacts,
  type MediaFacts,
} from "./composer-rules";

const photo: MediaFacts = { kind: "image" };
const video = (width?: number, height?: number, durationMs?: number): MediaFacts => ({ kind: "video", width, height, durationMs });
const vertical = (ms: number) => video(1080, 1920, ms);
const short = vertical(30_000);
const landscape = video(1920, 1080, 10_000);
const long = vertical(600_000);

describe("video shape", () => {
  it.each([
    ["vertical 2:59", vertical(179_000), "short"],
    ["vertical 3:00", vertical(180_000), "short"],
    ["vertical 3:01", vertical(181_000), "regular"],
    ["landscape of 10 s", landscape, "regular"],
    ["square, length unknown", video(1080, 1080), "unknown"],
    ["size unknown, 10 minutes", video(undefined, undefined, 600_000), "regular"],
    ["size unknown, 10 s", video(undefined, undefined, 10_000), "unknown"],
  ])("%s", (_, facts, shape) => {
    expect(videoShape(facts)).toBe(shape);
  });

  it.each([
    [undefined, undefined],
    [0, "0:00"],
    [61_400, "1:01"],
    [179_600, "3:00"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
  ])("length %s reads %s", (ms, text) => {
    expect(lengthText(ms)).toBe(text);
  });
});

describe("field rules", () => {
  const copy = { photos: false, link: false, title: false };
  it.each([
    ["a post without photos", "post", "chosen", copy, { title: "hidden", link: true, maxMedia: 10, body: "caption" }],
    ["a post with a photo", "post", "chosen", { ...copy, photos: true }, { title: "optional", titleHint: "photo" }],
    ["a post with a title", "post", "inferred", { ...copy, title: true }, { title: "optional" }],
    ["a chosen short video", "short_video", "chosen", copy, { link: false, title: "optional", titleHint: "youtube", shortReminder: true, maxMedia: 1 }],
    ["a short video with a link", "short_video", "chosen", { ...copy, link: true }, { link: true }],
    ["a chosen video", "video", "chosen", copy, { title: "required", body: "description", maxMedia: 1, shortReminder: false }],
    ["an inferred video", "video", "inferred", copy, { title: "optional", maxMedia: 10 }],
  ] as const)("%s", (_, type, source, state, expected) => {
    expect(fieldRules(type, source, state)).toMatchObject(expected);
  });
});

describe("mismatches and blocks", () => {
  it.each([
    ["a post with a video", "post", [photo, short], { code: "post_has_video" }],
    ["a short video with only photos", "short_video", [photo], { code: "photos_in_video", switchTo: "post" }],
    ["a video with a photo and a video", "video", [photo, long], { code: "photos_in_video" }],
    ["a video with two videos", "video", [long, short], { code: "several_videos" }],
    ["a landscape short video", "short_video", [landscape], { code: "short_is_landscape", switchTo: "video" }],
    ["a landscape video", "video", [landscape], null],
    ["unknown facts are not counted", "post", [undefined, photo], null],
  ] as const)("%s", (_, type, media, mismatch) => {
    expect(typeMismatch(type, "chosen", media)).toEqual(mismatch);
  });

  it("an inferred type never mismatches", () => {
    expect(typeMismatch("post", "inferred", [short])).toBeNull();
  });

  it.each([
    ["nothing", [], { post: null, short_video: null, video: null }],
    ["one photo", [photo], { post: null, short_video: "has_photos", video: "has_photos" }],
    ["one short video", [short], { post: "has_video", short_video: null, video: null }],
    ["one landscape video", [landscape], { post: "has_video", short_video: "landscape", video: null }],
    ["two videos", [short, long], { post: "has_video", short_video: "several_videos", video: "several_videos" }],
    ["a photo and a video", [photo, short], { post: "has_video", short_video: "has_photos", video: "has_photos" }],
  ])("blocks of %s", (_, media, blocks) => {
    expect(typeBlocks(media)).toEqual(blocks);
  });
});

describe("suggestType and inference", () => {
  it.each([
    ["a photo", photo, { type: "post", why: "photo" }],
    ["a short vertical video", short, { type: "short_video", why: "short" }],
    ["a landscape video of 10 s", landscape, { type: "video", why: "landscape" }],
    ["a long vertical video", long, { type: "video", why: "long" }],
    ["a video of unknown shape", video(), { type: "video", why: "unknown" }],
    ["another file", { kind: "other" } as MediaFacts, null],
    ["no facts", undefined, null],
  ])("%s", (_, facts, suggestion) => {
    expect(suggestType(facts)).toEqual(suggestion);
  });

  it.each([
    [[], "post"],
    [[photo, photo], "post"],
    [[short], "short_video"],
    [[landscape], "video"],
    [[short, short], "video"],
  ])("infers from %j", (media, type) => {
    expect(inferContentType(media)).toBe(type);
  });
});

describe("type lock", () => {
  it.each([
    ["a refused type change", { saved: true, historyJobs: 0, failed: false, refused: true }, "locked"],
    ["a new post", { saved: false, failed: false, refused: false }, "open"],
    ["while the impact is read", { saved: true, failed: false, refused: false }, "checking"],
    ["published once", { saved: true, historyJobs: 1, failed: false, refused: false }, "locked"],
    ["never published", { saved: true, historyJobs: 0, failed: false, refused: false }, "open"],
    ["impact without the number", { saved: true, historyJobs: null, failed: false, refused: false }, "open"],
    ["impact that failed", { saved: true, failed: true, refused: false }, "open"],
  ])("%s", (_, input, lock) => {
    expect(typeLockState(input)).toBe(lock);
  });
});

describe("fitChannels", () => {
  const facts = (media: (MediaFacts | undefined)[], link = ""): CopyFacts => copyFacts(media, link);
  const row = (state: string, reason: string, tick: boolean, fixes: string[] = [], changeType = false) => ({ state, reason, tick, fixes, changeType });
  const fits = row("fit", "fits", true);

  it.each([
    ["a text post", "post", facts([]), { tiktok: row("disabled", "needs_photo", false, ["addPhoto"]), youtube: row("disabled", "videos_only", false), facebook: fits, threads: fits }],
    ["a photo post", "post", facts([photo]), { tiktok: fits, youtube: row("disabled", "videos_only", false), facebook: fits, threads: fits }],
    ["a post holding a video", "post", facts([short]), { tiktok: row("note", "not_in_type", false, [], true) }],
    ["a short video", "short_video", facts([short]), { tiktok: fits, youtube: fits, facebook: fits, threads: fits }],
    ["a short video without media", "short_video", facts([]), { tiktok: row("disabled", "needs_video", false, ["addVideo"]), youtube: row("disabled", "needs_video", false, ["addVideo"]) }],
    ["a short video holding a regular one", "short_video", facts([long]), { youtube: row("note", "youtube_regular_video", false, [], true) }],
    ["a video of regular shape", "video", facts([long]), { tiktok: row("note", "not_in_type", false, [], true), youtube: fits, threads: row("note", "not_in_type", false, [], true) }],
    ["a video of short shape", "video", facts([short]), { youtube: row("note", "youtube_short", false, [], true) }],
    ["a video of unknown shape", "video", facts([video()]), { youtube: row("note", "youtube_decides", true) }],
    ["one photo and a link", "post", facts([photo], "acme.example"), { facebook: row("disabled", "facebook_link_text_only", false, ["removeLink", "changePhotos"]) }],
    ["one video and a link", "short_video", facts([short], "acme.example"), { facebook: row("disabled", "facebook_link_text_only", false, ["removeLink"]) }],
    ["a link alone", "post", facts([], "acme.example"), { facebook: fits }],
    ["three photos", "post", facts([photo, photo, photo]), { facebook: row("disabled", "facebook_one_photo", false, ["changePhotos"]) }],
    ["a photo and an unknown medium", "post", facts([photo, undefined]), { facebook: row("disabled", "facebook_one_media", false, ["changePhotos"]) }],
  ] as const)("%s", (_, type, shared, expected) => {
    expect(fitChannels({ type, shared, unlocked: true })).toMatchObject(expected);
  });

  it("offers no type change while the type is locked", () => {
    expect(fitChannels({ type: "video", shared: facts([long]), unlocked: false }).threads).toEqual(row("note", "not_in_type", false));
  });

  it("reads a platform's own copy, but YouTube always the shared one", () => {
    const rows = fitChannels({ type: "post", shared: facts([]), own: { tiktok: facts([photo]), facebook: facts([photo, photo]) }, unlocked: true });
    expect(rows.tiktok.state).toBe("fit");
    expect(rows.facebook.reason).toBe("facebook_one_photo");
    const videos = fitChannels({ type: "video", shared: facts([video()]), own: { tiktok: facts([]) }, unlocked: true });
    expect(videos.youtube.reason).toBe("youtube_decides");
    expect(videos.tiktok.reason).toBe("needs_video");
  });
});
