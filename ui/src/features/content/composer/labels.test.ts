import { describe, expect, it } from "vitest";
import { checkLabel, labelList, suggestLabels } from "./labels";

describe("checkLabel", () => {
  const twenty = Array.from({ length: 20 }, (_, i) => `l${i}`);
  it.each([
    ["blank", "   ", [], { ok: false, problem: "empty" }],
    ["a space inside", "launch week", [], { ok: false, problem: "spaces" }],
    ["a space inside a too long text checks spaces first", `${"a".repeat(70)} b`, [], { ok: false, problem: "spaces" }],
    ["65 letters", "a".repeat(65), [], { ok: false, problem: "too_long" }],
    ["64 letters", "a".repeat(64), [], { ok: true, label: "a".repeat(64) }],
    ["two colons", "a:b:c", [], { ok: false, problem: "form" }],
    ["a leading colon", ":news", [], { ok: false, problem: "form" }],
    ["a trailing colon", "news:", [], { ok: false, problem: "form" }],
    ["a slash", "a/b", [], { ok: false, problem: "form" }],
    ["capitals and padding", "  SERIES:AI-News ", [], { ok: true, label: "series:ai-news" }],
    ["letters with marks", "Tiếng.Việt_1", [], { ok: true, label: "tiếng.việt_1" }],
    ["decomposed letters compose", "cafe\u0301", [], { ok: true, label: "caf\u00e9" }],
    ["a label already there", "News", ["news"], { ok: false, problem: "present" }],
    ["a present label is told before the limit", "l3", twenty, { ok: false, problem: "present" }],
    ["a twenty-first label", "more", twenty, { ok: false, problem: "limit" }],
  ])("%s", (_, text, current, outcome) => {
    expect(checkLabel(text, current)).toEqual(outcome);
  });

  it("sends labels sorted and once", () => {
    expect(labelList(["b", "a", "b"])).toEqual(["a", "b"]);
  });
});

describe("suggestLabels", () => {
  const project = ["launch-week", "series:ai-news", "news", "brand:renews", "tips", "a1", "a2", "a3", "a4", "a5", "a6"].map((label) => ({ label, count: 1 }));
  it.each([
    ["nothing typed: the first 8 not on the post", "", ["tips"], ["launch-week", "series:ai-news", "news", "brand:renews", "a1", "a2", "a3", "a4"]],
    ["a start of a label comes before matches inside a word, each group in the backend's order", "ne", [], ["news", "series:ai-news", "brand:renews"]],
    ["the start of a second part counts as a start", "ai", [], ["series:ai-news"]],
    ["the second part of a label", "AI", [], ["series:ai-news"]],
    ["labels on the post are left out", "new", ["news"], ["series:ai-news", "brand:renews"]],
    ["at most 8", "a", [], ["series:ai-news", "a1", "a2", "a3", "a4", "a5", "a6", "launch-week"]],
  ])("%s", (_, typed, current, expected) => {
    expect(suggestLabels(project, typed, current)).toEqual(expected);
  });
});
