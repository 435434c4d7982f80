import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { refreshOnDemand } from "./on-demand-refresh";
import type { StatsItem } from "./stats-records";

beforeAll(() => i18n.activate("en"));

const item = (n: number, patch: Partial<StatsItem> = {}): StatsItem => ({
  targetId: `t${n}`, jobId: "j", projectId: "p", title: "Post", provider: "facebook", destinationId: `d${n}`, connectionId: "c", counts: {}, freshness: "stale", ...patch,
});

describe("refreshing counts on demand", () => {
  it("sends usable accounts first, skips platforms without counts, lasting issues and accounts waiting to be authorized here, and stops at a 429", async () => {
    const items = [
      ...Array.from({ length: 14 }, (_, n) => item(n)),
      item(20, { provider: "threads" }),
      item(21, { issue: { code: "permission_missing", at: null } }),
      item(22),
      item(23),
      item(24),
    ];
    const groups: string[][] = [];
    const outcome = await refreshOnDemand(
      items,
      (i) => (i.targetId === "t22" ? "ready" : i.targetId === "t23" ? "here" : i.targetId === "t24" ? "again" : "unknown"),
      async (group) => {
        groups.push(group.map((g) => g.targetId));
        if (groups.length === 2) throw new ApiError(429, { error: "rate_limited", retryAfter: 30 });
        return group.map((g) => ({ targetId: g.targetId, outcome: "updated" }));
      },
      () => undefined,
    );
    expect(groups[0]![0]).toBe("t22");
    expect(groups.flat()).not.toContain("t20");
    expect(groups.flat()).not.toContain("t21");
    expect(groups.flat()).not.toContain("t23");
    expect(groups.flat()).not.toContain("t24");
    expect(groups).toHaveLength(2);
    expect(outcome).toEqual({ failure: "Could not refresh all counts. Earlier counts are kept. Please wait 30 seconds before checking again.", reload: true });
  });

  it("hands a turned-away group to the refused-here record", async () => {
    const seen: string[][] = [];
    const failure = new ApiError(409, { error: "channel_authorization_lost" });
    await refreshOnDemand([item(1), item(2)], () => "ready", async () => Promise.reject(failure), () => undefined, (f, group) => f === failure && seen.push(group.map((g) => g.targetId)));
    expect(seen).toEqual([["t1", "t2"]]);
  });

  it("needs no reload when every group went", async () => {
    expect(await refreshOnDemand([item(1)], () => "ready", async () => [], () => undefined)).toEqual({ reload: false });
  });
});
