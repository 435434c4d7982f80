import { describe, expect, it } from "vitest";
import { publicationStatsRefresher, runStatsRefresh, EVERY_MS, FIRST_RUN_MS, type RefresherDeps } from "./stats-refresher";
import type { StatsItem } from "./stats-records";

const item = (n: number): StatsItem => ({
  targetId: `t${n}`, jobId: "j", projectId: "p", title: "Post", provider: "youtube", destinationId: `d${n}`, connectionId: "c", counts: {}, freshness: "never",
});

function deps(total: number, { pageSize = 25, limitAt, unusable = new Set<string>() }: { pageSize?: number; limitAt?: number; unusable?: Set<string> } = {}) {
  const pages: (string | null)[] = [];
  const groups: string[][] = [];
  const merged: string[] = [];
  const d: RefresherDeps = {
    async dueStats(cursor) {
      pages.push(cursor);
      const start = cursor ? Number(cursor) : 0;
      const items = Array.from({ length: Math.max(0, Math.min(pageSize, total - start)) }, (_, i) => item(start + i));
      return { items, nextCursor: start + pageSize < total ? String(start + pageSize) : null };
    },
    async usableTargets(items) {
      return items.filter((i) => !unusable.has(i.targetId));
    },
    async refresh(targets) {
      groups.push(targets.map((t) => t.targetId));
      if (limitAt !== undefined && groups.length === limitAt) throw Object.assign(new Error("limited"), { status: 429 });
      return targets.map((t) => ({ targetId: t.targetId, outcome: "updated" }));
    },
    merge(results) {
      merged.push(...results.map((r) => r.targetId));
    },
  };
  return { d, pages, groups, merged };
}

describe("the background refresh of counts", () => {
  it("reads at most 3 pages and 50 targets and sends them in groups of 10", async () => {
    const { d, pages, groups } = deps(200, { pageSize: 20 });
    expect(await runStatsRefresh(d)).toBe("done");
    expect(pages).toEqual([null, "20", "40"]);
    expect(groups.map((g) => g.length)).toEqual([10, 10, 10, 10, 10]);
    expect(groups.flat().at(-1)).toBe("t49");
  });

  it("stops the run at a 429 and keeps what earlier groups brought", async () => {
    const { d, groups, merged } = deps(30, { limitAt: 2 });
    expect(await runStatsRefresh(d)).toBe("limited");
    expect(groups).toHaveLength(2);
    expect(merged).toHaveLength(10);
  });

  it("leaves out the accounts this computer can't use", async () => {
    const { d, groups } = deps(3, { unusable: new Set(["t1"]) });
    await runStatsRefresh(d);
    expect(groups).toEqual([["t0", "t2"]]);
    expect(await runStatsRefresh(deps(2, { unusable: new Set(["t0", "t1"]) }).d)).toBe("nothing");
  });

  it("first runs a minute after start, then every 15 minutes, never while offline or signed out", async () => {
    const timers: { run: () => void; ms: number }[] = [];
    let online = true;
    let signedIn = true;
    const { d, pages } = deps(1);
    const stop = publicationStatsRefresher({ deps: () => (signedIn ? d : null), online: () => online, setTimer: (run, ms) => timers.push({ run, ms }), clearTimer: () => undefined });
    expect(timers.map((t) => t.ms)).toEqual([FIRST_RUN_MS]);
    timers.at(-1)!.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(pages).toHaveLength(1);
    expect(timers.at(-1)!.ms).toBe(EVERY_MS);
    online = false;
    timers.at(-1)!.run();
    signedIn = false;
    online = true;
    timers.at(-1)!.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(pages).toHaveLength(1);
    stop();
  });
});
