import { describe, expect, it } from "vitest";
import type { Needs } from "../../api/channels";
import { freshLocalAnswer, type Connection, type Destination } from "./channel-states";
import { localCheckProgress, localCheckRequest, mergeLocalAnswer, runLocalCheck } from "./local-check";

const connections: Connection[] = Array.from({ length: 450 }, (_, i) => ({ id: `c${i}`, provider: i < 10 ? "facebook" : "tiktok", state: "connected" }));
const pages: Destination[] = Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, connectionId: `c${i}`, provider: "facebook", kind: "page" }));

describe("what this computer is asked", () => {
  it("holds connected own connections once and only their Facebook Pages", () => {
    const list: Connection[] = [
      { id: "a", provider: "facebook", state: "connected" },
      { id: "a", provider: "facebook", state: "connected" },
      { id: "b", provider: "facebook", state: "connected", broker: true },
      { id: "c", provider: "tiktok", state: "reconnect_required" },
      { id: "d", provider: "youtube", state: "connected", removedAt: "2026-01-01" },
      { id: "e", provider: "youtube", state: "connected" },
    ];
    const destinations: Destination[] = [
      { id: "pa", connectionId: "a", provider: "facebook" },
      { id: "pb", connectionId: "b", provider: "facebook" },
      { id: "ye", connectionId: "e", provider: "youtube" },
    ];
    expect(localCheckRequest(list, destinations)).toEqual({ connections: ["a", "e"], destinations: ["pa"] });
  });

  it("probes 450 connections and 10 Pages in three calls, the Pages in the first", async () => {
    const calls: Needs[] = [];
    const answer = await runLocalCheck(
      localCheckRequest(connections, pages),
      "u1",
      async (_user, batch) => {
        calls.push(batch);
        return {
          connections: Object.fromEntries(batch.connections.map((id) => [id, "ok"])),
          destinations: Object.fromEntries(batch.destinations.map((id) => [id, "missing"])),
        };
      },
      () => "u1",
    );
    expect(calls.map((c) => [c.connections.length, c.destinations.length])).toEqual([[200, 10], [200, 0], [50, 0]]);
    expect(Object.keys(answer!.connections)).toHaveLength(450);
    expect(answer!.destinations.p9).toBe("missing");
  });

  it("drops an answer that arrives after the person changed", async () => {
    let user = "u1";
    const answer = await runLocalCheck({ connections: ["c1"], destinations: [] }, "u1", async () => {
      user = "u2";
      return { connections: { c1: "ok" }, destinations: {} };
    }, () => user);
    expect(answer).toBeNull();
  });
});

describe("progress of the check", () => {
  const request = { connections: ["a", "b"], destinations: ["p"] };
  it.each([
    ["connections not loaded", freshLocalAnswer(), false, { answered: false, unavailable: false }],
    ["partly answered", mergeLocalAnswer(freshLocalAnswer(), { connections: { a: "ok", b: "ok" }, destinations: {} }), true, { answered: false, unavailable: false }],
    ["all answered", mergeLocalAnswer(freshLocalAnswer(), { connections: { a: "ok", b: "missing" }, destinations: { p: "ok" } }), true, { answered: true, unavailable: false }],
    ["one unavailable", mergeLocalAnswer(freshLocalAnswer(), { connections: { a: "unavailable" }, destinations: {} }), true, { answered: false, unavailable: true }],
    ["failed", { ...freshLocalAnswer(), failed: true }, true, { answered: true, unavailable: true }],
  ])("%s", (_, local, loaded, expected) => expect(localCheckProgress(request, local, loaded)).toEqual(expected));

  it("a merge clears an earlier failure and keeps earlier answers", () => {
    const merged = mergeLocalAnswer({ connections: { a: "ok" }, destinations: {}, failed: true }, { connections: { b: "missing" }, destinations: {} });
    expect(merged).toEqual({ connections: { a: "ok", b: "missing" }, destinations: {}, failed: false });
  });
});
