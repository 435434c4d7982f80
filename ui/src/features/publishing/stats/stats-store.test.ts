import { describe, expect, it } from "vitest";
import { ApiError } from "../../../api/client";
import { createStatsStore, refusedAccounts } from "./stats-store";
import type { StatsItem } from "./stats-records";

const item = (n: number, connectionId: string): StatsItem => ({
  targetId: `t${n}`, jobId: "j", projectId: "p", title: "Post", provider: "facebook", destinationId: `d${n}`, connectionId, counts: {}, freshness: "stale",
});
const group = [item(1, "c1"), item(2, "c2"), item(3, "c1")];
const lost = (details?: object) => new ApiError(409, { error: "channel_authorization_lost", ...(details ? { details } : {}) });

describe("accounts refused here", () => {
  it.each<[string, unknown, string[]]>([
    ["the connection the answer names", lost({ connectionIds: ["c1"], destinationIds: [] }), ["t1", "t3"]],
    ["the Page the answer names", lost({ connectionIds: [], destinationIds: ["d2"] }), ["t2"]],
    ["every account of a group when none is named", lost(), ["t1", "t2", "t3"]],
    ["nothing for an authorization that is only missing here", new ApiError(409, { error: "channel_authorization_required", details: { connectionIds: ["c1"] } }), []],
    ["nothing for a 429", new ApiError(429, { error: "rate_limited" }), []],
    ["nothing for a network failure", new TypeError("Failed to fetch"), []],
  ])("%s", (_, failure, targets) => {
    const pairs = refusedAccounts(failure, group);
    expect(pairs).toEqual(group.filter((i) => targets.includes(i.targetId)).map(({ connectionId, destinationId }) => ({ connectionId, destinationId })));
  });

  it("keeps them out until the channels change", () => {
    const store = createStatsStore();
    store.refuseAfter(lost({ connectionIds: ["c2"] }), group);
    expect(store.isRefused("c2", "d2")).toBe(true);
    expect(store.isRefused("c1", "d1")).toBe(false);
    store.channelsChanged();
    expect(store.isRefused("c2", "d2")).toBe(false);
  });
});
