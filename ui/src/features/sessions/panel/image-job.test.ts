import { describe, expect, it } from "vitest";
import { canRetry, jobCounts, type ImageJob, type JobItem } from "./image-job";

const item = (state: string, savedAssetId: string | null = null): JobItem => ({ state, file: state === "done" ? "work/images/a.png" : null, savedAssetId });
const job = (state: string, items: JobItem[], failure: string | null = null): ImageJob => ({
  state,
  items,
  prompt: "p",
  shape: "1:1",
  providerName: "OpenAI",
  model: "m",
  failure: failure ? { kind: failure, message: "m" } : null,
  startedAt: 1,
  endedAt: state === "running" ? null : 2,
});

describe("an image job", () => {
  it("counts made, missing and saved images", () => {
    expect(jobCounts(job("failed", [item("done", "as1"), item("done"), item("failed")], "unreachable"))).toEqual({ made: 2, total: 3, missing: 1, saved: 1 });
  });

  it.each<[string, ImageJob, boolean]>([
    ["running", job("running", [item("working")]), false],
    ["all made", job("done", [item("done")]), false],
    ["unreachable", job("failed", [item("done"), item("failed")], "unreachable"), true],
    ["cancelled", job("cancelled", [item("cancelled")]), true],
    ["interrupted", job("interrupted", [item("failed")]), true],
    ["declined", job("failed", [item("failed")], "declined"), false],
    ["no provider", job("failed", [item("failed")], "no_provider"), false],
  ])("offers a retry when %s: %s", (_what, j, offered) => {
    expect(canRetry(j)).toBe(offered);
  });
});
