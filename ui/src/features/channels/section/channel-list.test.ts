import { describe, expect, it } from "vitest";
import { channelRows, groupRows, type Attempt, type DestinationItem, type ListedConnection } from "./channel-list";
import { connectionsToCheck, connectionsToForget } from "./channel-upkeep";

const conn = (id: string, over: Partial<ListedConnection> = {}): ListedConnection => ({ id, provider: "facebook", name: `Sign-in ${id}`, state: "connected", version: 1, ...over });
const item = (id: string, connection: ListedConnection, name = `Page ${id}`): DestinationItem => ({
  connection,
  destination: { id, connectionId: connection.id, provider: connection.provider, name, kind: "page", permission: "observed" },
});
const attempt = (id: string, over: Partial<Attempt> = {}): Attempt => ({ id, provider: "tiktok", phase: "pending", ...over });

describe("rows of the Channels screen", () => {
  const fb = conn("c1");
  const lonely = conn("c2", { provider: "youtube" });
  const off = conn("c3", { state: "disconnected" });

  it("lists a sign-in without accounts only once every account page is read", () => {
    expect(channelRows([item("d1", fb)], [fb, lonely], [], false).map((r) => r.key)).toEqual(["d:d1"]);
    const rows = channelRows([item("d1", fb)], [fb, lonely], [], true);
    expect(rows.map((r) => [r.key, r.state])).toEqual([
      ["d:d1", "ok"],
      ["c:c2", "nopage"],
    ]);
  });

  it("shows unfinished sign-ins, but a reconnect of a listed sign-in on its own row until there is a choice", () => {
    const attempts = [
      attempt("a1"),
      attempt("a2", { phase: "exchanging", reconnectConnectionId: "c1" }),
      attempt("a3", { phase: "selection", reconnectConnectionId: "c1" }),
      attempt("a4", { phase: "confirmed" }),
      attempt("a5", { reconnectConnectionId: "elsewhere" }),
    ];
    expect(channelRows([item("d1", fb)], null, attempts, true).filter((r) => r.state === "pending").map((r) => r.key)).toEqual(["a:a1", "a:a3", "a:a5"]);
  });

  it("groups by platform in order, folds disconnected rows unless searching, and says what can't be connected yet", () => {
    const rows = channelRows([item("d1", fb), item("d3", off, "Old Page")], [fb, off], [attempt("a1", { name: "Tik" })], true);
    const groups = groupRows(rows, "", [
      { provider: "tiktok", available: true },
      { provider: "facebook", available: true },
      { provider: "youtube", available: true },
      { provider: "x", available: false, reason: "provider_not_configured" },
    ]);
    expect(groups.map((g) => [g.provider, g.rows.map((r) => r.key), g.off.map((r) => r.key), g.unavailable])).toEqual([
      ["tiktok", ["a:a1"], [], null],
      ["facebook", ["d:d1"], ["d:d3"], null],
      ["threads", [], [], { reason: null }],
      ["x", [], [], { reason: "provider_not_configured" }],
    ]);
    const searched = groupRows(rows, "  OLD ", null);
    expect(searched.map((g) => [g.provider, g.rows.map((r) => r.key), g.off.length])).toEqual([["facebook", ["d:d3"], 0]]);
  });

  it.each([
    ["the account's name", "page d1", ["d:d1"]],
    ["the sign-in's name", "sign-in c1", ["d:d1"]],
    ["a named sign-in under way", "tik", ["a:a1"]],
    ["nothing for an unnamed sign-in under way", "sign-in not", []],
    ["nothing at all", "nobody", []],
  ])("search finds %s", (_, search, keys) => {
    const rows = channelRows([item("d1", fb)], [fb], [attempt("a1", { name: "Tik" }), attempt("a2")], true);
    expect(groupRows(rows, search, null).flatMap((g) => g.rows.map((r) => r.key))).toEqual(keys);
  });

  it("counts every platform but X as available until the list arrives", () => {
    expect(groupRows([], "", null).map((g) => g.provider)).toEqual(["x"]);
  });
});

describe("keeping this computer in step", () => {
  it("checks a sign-in once per version and forgets a disconnected one once until it comes back", () => {
    const checked = new Set<string>();
    const recheck = conn("c1", { failure: "recheck_required" });
    expect(connectionsToCheck([recheck, conn("c2")], checked).map((c) => c.id)).toEqual(["c1"]);
    checked.add("c1:1");
    expect(connectionsToCheck([recheck], checked)).toEqual([]);
    expect(connectionsToCheck([{ ...recheck, version: 2 }], checked).map((c) => c.id)).toEqual(["c1"]);

    const forgotten = new Set<string>();
    const off = conn("c3", { state: "disconnected" });
    expect(connectionsToForget([off], forgotten).map((c) => c.id)).toEqual(["c3"]);
    expect(connectionsToForget([off], forgotten)).toEqual([]);
    expect(connectionsToForget([{ ...off, state: "connected" }], forgotten)).toEqual([]);
    expect(connectionsToForget([off], forgotten).map((c) => c.id)).toEqual(["c3"]);
  });
});
