import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import type { CopyFacts, FitReason, FitRow, MediaFacts } from "../../content/composer/composer-rules";
import { channelNote, channelRows, groupHeading } from "./channel-rows";
import { channelNoteText, groupHeadingText } from "./channel-row-texts";

beforeAll(() => i18n.activate("en"));

const fit = (state: FitRow["state"], reason: FitReason = "fits", tick = state === "fit", over: Partial<FitRow> = {}): FitRow => ({
  state,
  reason,
  fixes: [],
  tick,
  changeType: false,
  ...over,
});
const copy = (over: Partial<CopyFacts> = {}): CopyFacts => ({ photos: 0, videos: 0, other: 0, link: false, ...over });
const video = (width: number, height: number, durationMs?: number): MediaFacts => ({ kind: "video", width, height, durationMs });

describe("channel rows", () => {
  it("orders ticked, not ticked, then blocked, with the headings before the first of each", () => {
    const rows = channelRows({
      accounts: [
        { id: "yt", provider: "youtube" },
        { id: "th", provider: "threads" },
        { id: "tt", provider: "tiktok" },
      ],
      fit: { tiktok: fit("fit"), threads: fit("note", "not_in_type", false), youtube: fit("disabled", "needs_video") },
      shared: copy({ photos: 1 }),
      own: {},
      canEdit: true,
    });
    expect(rows.map((r) => [r.id, r.group, r.tickable])).toEqual([
      ["tt", "ticked", true],
      ["th", "unticked", true],
      ["yt", "blocked", false],
    ]);
    expect(rows.map((_, i) => groupHeading(rows, i))).toEqual([null, "unticked", "blocked"]);
    expect([groupHeadingText("unticked"), groupHeadingText("blocked")]).toEqual(["Not ticked for you", "Can’t take this post"]);
  });

  it("keeps the given order within a platform, reads each platform's own copy and offers actions only to editors", () => {
    const input = {
      accounts: [
        { id: "f2", provider: "facebook" as const },
        { id: "t1", provider: "tiktok" as const },
        { id: "f1", provider: "facebook" as const },
        { id: "y1", provider: "youtube" as const },
      ],
      fit: { facebook: fit("fit"), tiktok: fit("disabled", "needs_photo", false, { fixes: ["addPhoto"] }), youtube: fit("note", "youtube_decides", false, { changeType: true }) },
      shared: copy({ link: true }),
      own: { facebook: copy({ photos: 1 }), youtube: copy({ videos: 1 }) },
      canEdit: true,
    };
    const rows = channelRows(input);
    expect(rows.map((r) => [r.id, r.note.code, r.actions])).toEqual([
      ["f2", "facebook_photo", []],
      ["f1", "facebook_photo", []],
      ["y1", "youtube_decides", ["changeType"]],
      ["t1", "needs_photo", ["addPhoto"]],
    ]);
    expect(channelRows({ ...input, canEdit: false }).every((r) => r.actions.length === 0)).toBe(true);
  });
});

describe("channel notes", () => {
  it.each([
    ["a YouTube video of 3:01", "youtube", fit("note", "youtube_regular_video"), copy({ videos: 1 }), video(1080, 1920, 181_000), "YouTube will show this as a regular video, not a Short. A Short is up to 3:00; this one is 3:01."],
    ["a landscape YouTube video of 3:00", "youtube", fit("note", "youtube_regular_video"), copy({ videos: 1 }), video(1920, 1080, 180_000), "YouTube will show this as a regular video, not a Short. A Short is vertical or square; this one is landscape."],
    ["a regular video of unknown facts", "youtube", fit("note", "youtube_regular_video"), copy({ videos: 1 }), undefined, "YouTube will show this as a regular video, not a Short."],
    ["a known Short", "youtube", fit("note", "youtube_short"), copy({ videos: 1 }), video(1080, 1080, 42_000), "YouTube will show this as a Short: it is square and 0:42."],
    ["a Short without a size", "youtube", fit("note", "youtube_short"), copy({ videos: 1 }), video(0, 0, 42_000), "YouTube will show this as a Short."],
    ["a fitting short", "youtube", fit("fit"), copy({ videos: 1, video: "short" }), video(1080, 1920, 30_000), "Short · vertical and 0:30, so YouTube shows it as a Short"],
    ["a fitting video", "youtube", fit("fit"), copy({ videos: 1, video: "regular" }), undefined, "Video"],
    ["Threads with one photo", "threads", fit("fit"), copy({ photos: 1 }), undefined, "Photo post"],
    ["Threads with three photos", "threads", fit("fit"), copy({ photos: 3 }), undefined, "Carousel · 3 photos"],
    ["Threads as a video post", "threads", fit("note", "not_in_type", false), copy({ videos: 1 }), undefined, "Takes it as a video post. Tick it to post there too."],
    ["TikTok as a video", "tiktok", fit("note", "not_in_type", false), copy({ videos: 1 }), undefined, "Takes it as a TikTok video. Tick it to post there too."],
    ["TikTok with one photo", "tiktok", fit("fit"), copy({ photos: 1 }), undefined, "Photo post · 1 photo"],
    ["Facebook with two photos", "facebook", fit("disabled", "facebook_one_photo"), copy({ photos: 2 }), undefined, "Facebook takes one photo per post for now. This post has 2."],
    ["Facebook text with a link", "facebook", fit("fit"), copy({ link: true }), undefined, "Text post with link preview · public"],
    ["Facebook with another file", "facebook", fit("fit"), copy({ other: 1 }), undefined, "Takes this post"],
  ] as const)("%s", (_, provider, row, facts, media, text) => {
    expect(channelNoteText(channelNote(provider, row, facts, media))).toBe(text);
  });
});
