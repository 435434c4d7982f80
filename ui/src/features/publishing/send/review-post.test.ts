import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { fullTime } from "../../../i18n/formats";
import { namedPost, postedCopy, readSentBefore, sentBeforeText, unseenPosts } from "./review-post";
import type { AnySettings } from "./lane-engines";

beforeAll(() => i18n.activate("en"));

describe("the words a review posts", () => {
  it.each([
    ["facebook", { format: "text", message: "Open at nine.", link: "https://tea.example" }, { text: "Open at nine.", link: "https://tea.example" }],
    ["facebook", { format: "video", message: "Spring!", title: "Spring teaser" }, { title: "Spring teaser", text: "Spring!" }],
    ["tiktok", { format: "video", caption: "--Sale--" }, { text: "--Sale--" }],
    ["tiktok", { format: "photos", title: "Tea", description: "Three cups" }, { title: "Tea", text: "Three cups" }],
    ["threads", { format: "text", text: "---\nA rule first", replyControl: "everyone", altText: [] }, { text: "---\nA rule first" }],
    ["youtube", { title: "Tea harvest", description: "How we pick it" }, { title: "Tea harvest", text: "How we pick it" }],
  ] as const)("%s %j", (platform, settings, copy) => {
    expect(postedCopy(platform, settings as unknown as AnySettings)).toEqual(copy);
  });
});

describe("where a post already went", () => {
  const at = "2030-04-02T08:15:00.000Z";
  const post = (state: string, revisionId: string | null) => ({ publicationId: "pub-1", targetId: "t-1", state, at, revisionId });
  // In this computer's zone, as the reviews show every time.
  it.each([
    ["published", "r-2", (when: string) => `This revision already went out on Tea Page at ${when}. Publishing it again posts it twice.`],
    ["scheduled_on_platform", "r-2", (when: string) => `This revision is already scheduled on Tea Page for ${when}. Publishing it again posts it twice.`],
    ["processing", "r-2", (when: string) => `This revision is already on its way to Tea Page (confirmed ${when}). Publishing it again may post it twice.`],
    ["unknown", null, (when: string) => `This revision is already on its way to Tea Page (confirmed ${when}). Publishing it again may post it twice.`],
    ["published", "r-1", (when: string) => `An earlier version of this post went out on Tea Page at ${when}. Publishing this version posts it there again.`],
    ["scheduled_on_platform", "r-1", (when: string) => `An earlier version of this post is scheduled on Tea Page for ${when}. Publishing this version posts it there again.`],
    ["queued", "r-1", (when: string) => `An earlier version of this post is on its way to Tea Page (confirmed ${when}). Publishing this version may post it there again.`],
  ])("%s of %s, reviewing r-2", (state, revisionId, text) => {
    expect(sentBeforeText(post(state, revisionId), "Tea Page", "r-2")).toBe(text(fullTime(at)));
  });

  it("names this revision's post before an earlier version's, and else the newest", () => {
    const earlier = { ...post("published", "r-1"), publicationId: "pub-0" };
    expect(namedPost([earlier, post("processing", "r-2")], "r-2")).toMatchObject({ publicationId: "pub-1" });
    expect(namedPost([earlier], "r-2")).toBe(earlier);
    expect(namedPost([], "r-2")).toBeUndefined();
  });

  it("reads only the entries it can name", () => {
    expect(readSentBefore([post("published", "r-1"), { state: "published" }, "pub-2", { publicationId: "pub-3", state: "queued", at: 5 }])).toEqual([
      post("published", "r-1"),
      { publicationId: "pub-3", targetId: null, state: "queued", at: null, revisionId: null },
    ]);
    expect(readSentBefore(undefined)).toEqual([]);
  });

  it("stops a send only on a post the person wasn't shown, whatever became of the ones they were", () => {
    const shown = [post("processing", "r-2")];
    expect(unseenPosts(shown, [post("published", "r-2")])).toEqual([]);
    const other = { ...post("published", "r-2"), targetId: "t-2" };
    expect(unseenPosts(shown, [post("published", "r-2"), other])).toEqual([other]);
    expect(unseenPosts(undefined, shown)).toEqual(shown);
  });
});
