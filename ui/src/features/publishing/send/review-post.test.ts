import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { fullTime } from "../../../i18n/formats";
import { postedCopy, readSentBefore, sentBeforeText } from "./review-post";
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

describe("where a revision already went", () => {
  const at = "2030-04-02T08:15:00.000Z";
  // In this computer's zone, as the review shows every time.
  it.each([
    ["published", (when: string) => `This revision already went out on Tea Page at ${when}. Publishing it again posts it twice.`],
    ["scheduled_on_platform", (when: string) => `This revision is already scheduled on Tea Page for ${when}. Publishing it again posts it twice.`],
    ["processing", (when: string) => `This revision is already on its way to Tea Page (confirmed ${when}). Publishing it again may post it twice.`],
    ["unknown", (when: string) => `This revision is already on its way to Tea Page (confirmed ${when}). Publishing it again may post it twice.`],
  ])("%s", (state, text) => {
    expect(sentBeforeText({ publicationId: "pub-1", state, at }, "Tea Page")).toBe(text(fullTime(at)));
  });

  it("reads only the entries it can name", () => {
    expect(readSentBefore([{ publicationId: "pub-1", state: "published", at }, { state: "published" }, "pub-2", { publicationId: "pub-3", state: "queued", at: 5 }])).toEqual([
      { publicationId: "pub-1", state: "published", at },
      { publicationId: "pub-3", state: "queued", at: null },
    ]);
    expect(readSentBefore(undefined)).toEqual([]);
  });
});
