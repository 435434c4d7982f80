import { describe, expect, it } from "vitest";
import { ConfigCache } from "./config-cache";

// A loader whose reads the test settles by hand.
function loader() {
  const calls: { key: string; settle: (value: string) => void }[] = [];
  const load = (userId: string, projectId: string) =>
    new Promise<string>((resolve) => calls.push({ key: `${userId}/${projectId}`, settle: resolve }));
  return { calls, load };
}

describe("skill configuration cache", () => {
  it("shares a read while it is in flight and reads again once it settled", async () => {
    const { calls, load } = loader();
    const cache = new ConfigCache(load);
    const first = cache.read("u", "p");
    expect(cache.read("u", "p")).toBe(first);
    cache.read("u", "q");
    cache.read("v", "p");
    expect(calls.map((call) => call.key)).toEqual(["u/p", "u/q", "v/p"]);
    calls[0]!.settle("one");
    expect(await first).toBe("one");
    cache.read("u", "p");
    expect(calls).toHaveLength(4);
  });

  it("a change of a project drops its reads in flight and tells only its screens", () => {
    const { calls, load } = loader();
    const cache = new ConfigCache(load);
    const told: string[] = [];
    cache.watch("p", () => told.push("p"));
    const stop = cache.watch("q", () => told.push("q"));
    const before = cache.read("u", "p");
    const other = cache.read("u", "q");
    cache.changed("p");
    expect(cache.read("u", "p")).not.toBe(before);
    expect(cache.read("u", "q")).toBe(other);
    expect(told).toEqual(["p"]);
    cache.changedAll();
    expect(told).toEqual(["p", "p", "q"]);
    stop();
    cache.changedAll();
    expect(told).toEqual(["p", "p", "q", "p"]);
    expect(calls).toHaveLength(3);
  });

  it("a read that settles after a change doesn't drop the newer read", async () => {
    const { calls, load } = loader();
    const cache = new ConfigCache(load);
    const stale = cache.read("u", "p");
    cache.changed("p");
    const fresh = cache.read("u", "p");
    calls[0]!.settle("stale");
    await stale;
    expect(cache.read("u", "p")).toBe(fresh);
  });
});
