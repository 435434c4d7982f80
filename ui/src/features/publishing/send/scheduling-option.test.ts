import { describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { mergeAvailability, schedulingOption } from "./scheduling-option";

i18n.activate("en");
const MIN = 60_000;
const DAY = 86_400_000;

describe("scheduling option", () => {
  it.each<[string, unknown[], ReturnType<typeof mergeAvailability>]>([
    ["no answer yet", [undefined, undefined], { state: "checking" }],
    ["the first unavailable one decides", [true, { available: false, reason: "x" }, { available: false, reason: "y" }], { state: "unavailable", reason: "x" }],
    ["anything else is unavailable", ["yes"], { state: "unavailable" }],
    [
      "windows of two Pages intersect",
      [{ available: true, windowMs: { min: 10 * MIN, max: 30 * DAY } }, { available: true, windowMs: { min: 20 * MIN, max: 20 * DAY } }],
      { state: "available", window: { min: 20 * MIN, max: 20 * DAY } },
    ],
    ["no window when none gives one", [true, true], { state: "available" }],
  ])("%s", (_, answers, merged) => {
    expect(mergeAvailability(answers)).toEqual(merged);
  });

  it("offers the platform's own scheduling with its window, or says why not", () => {
    expect(schedulingOption("facebook", { state: "available", window: { min: 10 * MIN, max: 30 * DAY } })).toEqual({
      kind: "native",
      label: "Schedule on Facebook",
      window: { min: 10 * MIN, max: 30 * DAY },
      hint: "Facebook holds the post and publishes it at this time. 10 minutes to 30 days ahead. You can change or cancel it from Publishing until then.",
    });
    expect(schedulingOption("tiktok", { state: "unavailable", reason: "tiktok_scheduling_unavailable", message: "Nope." })).toMatchObject({
      kind: "disabled",
      reason: "TikTok posts can’t be scheduled through Pellora. Publish now.",
    });
    expect(schedulingOption("threads", { state: "unavailable", reason: "other", message: "Held posts are off." })).toMatchObject({ reason: "Held posts are off." });
    expect(schedulingOption("threads", { state: "unavailable" })).toMatchObject({ reason: "This channel can’t schedule posts through Pellora. Publish now." });
  });
});
