import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { countText, postIdsOf, stateSentence, statsState } from "./stats-texts";
import type { StatsItem } from "./stats-records";

beforeAll(() => i18n.activate("en"));

const NOW = Date.UTC(2026, 5, 1);
const item = (patch: Partial<StatsItem> = {}): StatsItem => ({
  targetId: "t", jobId: "j", projectId: "p", title: "Post", provider: "youtube", destinationId: "d", connectionId: "c", counts: { views: 5 }, freshness: "current", ...patch,
});

describe("counts", () => {
  it.each([
    [99_999, "99,999"],
    [123_456, "123.5k"],
    [0, "0"],
    [null, "Not available"],
  ])("%s reads %s", (value, text) => {
    expect(countText(value, "en-GB")).toBe(text);
  });

  it.each([
    ["fresh counts", item(), undefined, "ready", "current"],
    ["an account to authorize here", item(), undefined, "here", "not_here"],
    ["a refresh that said authorize here", item(), "authorize_on_this_computer", "ready", "not_here"],
    ["a lasting issue even when not here", item({ issue: { code: "permission_missing", at: null } }), undefined, "here", "permission_missing"],
    ["a limit noted by the last refresh", item(), "rate_limited", "ready", "rate_limited"],
    ["a renewal due counts as a failed update", item(), "token_expiring", "ready", "temporary_failure"],
    ["counts never fetched", item({ freshness: "never" }), undefined, "unknown", "never"],
  ] as const)("%s shows %s", (_, it_, note, local, state) => {
    expect(statsState(it_, note, local, NOW).state).toBe(state);
  });

  it("keeps an issue's retry time only while it is ahead", () => {
    const ahead = new Date(NOW + 60_000).toISOString();
    expect(statsState(item({ issue: { code: "rate_limited", at: ahead, retryAt: ahead } }), undefined, "ready", NOW)).toEqual({ state: "rate_limited", retryAt: NOW + 60_000 });
    expect(statsState(item({ issue: { code: "rate_limited", at: ahead, retryAt: new Date(NOW - 1).toISOString() } }), undefined, "ready", NOW)).toEqual({ state: "rate_limited" });
  });

  it.each([
    ["several public posts", { publishId: "p", publicPostIds: ["a", "b"] }, "Facebook published this as several posts, and Pellora doesn’t add up their counts."],
    ["an id the platform hasn't confirmed", { publishId: "p", publicPostIds: [] }, "Facebook hasn’t confirmed this post’s ID, so there are no counts to show."],
    ["no id at all", { publishId: null }, "Facebook gave no post ID for this post, so there are no counts to show."],
  ])("a post without counts and %s says so", (_, target, sentence) => {
    expect(stateSentence({ state: "no_post" }, item({ provider: "facebook", freshness: "no_post" }), "", "", postIdsOf(target))).toBe(sentence);
  });
});
