import { describe, expect, it } from "vitest";
import { connectionDisplayState, connectionNeeds, freshLocalAnswer, localChannelState, shortId, type Connection, type Destination, type LocalAnswer } from "./channel-states";

const conn = (over: Partial<Connection> = {}): Connection => ({ id: "c1", provider: "facebook", state: "connected", ...over });
const page = (over: Partial<Destination> = {}): Destination => ({ id: "d1", connectionId: "c1", provider: "facebook", kind: "page", permission: "observed", ...over });
const local = (c?: LocalAnswer["connections"][string], d?: LocalAnswer["destinations"][string], failed = false): LocalAnswer => ({
  connections: c ? { c1: c } : {},
  destinations: d ? { d1: d } : {},
  failed,
});

describe("local state of a connection", () => {
  it.each([
    ["waiting for a connect", conn({ state: "reconnect_required" }), undefined, local(), true, "wait"],
    ["waiting, but disconnected", conn({ state: "disconnected" }), undefined, local(), true, null],
    ["not connected", conn({ state: "reconnect_required" }), undefined, local("ok"), false, null],
    ["through the broker", conn({ broker: true }), page(), local(undefined, undefined, true), false, "ready"],
    ["removed", conn({ removedAt: "2026-01-01T00:00:00Z" }), page(), local("missing"), false, "ready"],
    ["the check failed", conn(), page(), local("ok", "ok", true), false, "unknown"],
    ["not answered yet", conn(), page(), freshLocalAnswer(), false, "checking"],
    ["no token here", conn(), page(), local("missing"), false, "here"],
    ["token refused", conn(), page(), local("refused"), false, "again"],
    ["store unavailable", conn(), page(), local("unavailable"), false, "unknown"],
    ["connection and Page here", conn(), page(), local("ok", "ok"), false, "ready"],
    ["Page not answered yet", conn(), page(), local("ok"), false, "checking"],
    ["Page token missing", conn(), page(), local("ok", "missing"), false, "here"],
    ["Page token refused", conn(), page(), local("ok", "refused"), false, "again"],
    ["a TikTok connection ignores Page answers", conn({ provider: "tiktok" }), page({ provider: "tiktok" }), local("ok", "missing"), false, "ready"],
    ["a Facebook connection without a Page", conn(), undefined, local("ok"), false, "ready"],
  ])("%s", (_, connection, destination, answer, waiting, expected) => {
    expect(localChannelState(connection, destination, answer, waiting)).toBe(expected);
  });
});

describe("display state of a connection", () => {
  it.each([
    ["disconnected", conn({ state: "disconnected" }), page(), "off"],
    ["reconnect required", conn({ state: "reconnect_required" }), page(), "reconnect"],
    ["can post", conn(), page(), "ok"],
    ["access being checked", conn(), page({ permission: "recheck_required" }), "ok"],
    ["role can't post", conn(), page({ permission: "missing_page_task" }), "role"],
    ["unknown access", conn(), page({ permission: "whatever" }), "role"],
    ["no Page chosen", conn(), undefined, "nopage"],
  ])("%s", (_, connection, destination, expected) => expect(connectionDisplayState(connection, destination)).toBe(expected));
});

describe("short ids", () => {
  it.each([
    ["abc", "abc"],
    ["a".repeat(20), "a".repeat(20)],
    ["0123456789abcdefghijk", "0123456789…fghijk"],
  ])("%s", (id, shown) => expect(shortId(id)).toBe(shown));
});

describe("needs of one connection", () => {
  it("holds the connection and at most ten of its own Pages", () => {
    const pages = Array.from({ length: 12 }, (_, i) => page({ id: `d${i}` }));
    const needs = connectionNeeds(conn(), [page({ id: "other", connectionId: "c2" }), ...pages]);
    expect(needs).toEqual({ connections: ["c1"], destinations: pages.slice(0, 10).map((p) => p.id) });
    expect(connectionNeeds(conn({ broker: true }), pages)).toEqual({ connections: [], destinations: [] });
  });
});
