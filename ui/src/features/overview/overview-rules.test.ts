import { describe, expect, it } from "vitest";
import type { LocalAnswer } from "../channels/channel-states";
import { comingUpRows, missingBrandFields, needsYouRows, overviewStatus, siteChanges, type NeedsInput, type OverviewDestination } from "./overview-rules";

const facebook = (connection: string, page: string, state = "connected"): OverviewDestination => ({
  connection: { id: connection, provider: "facebook", state },
  destination: { id: page, connectionId: connection, provider: "facebook", name: `Page ${page}` },
});

const answered = (local: Partial<LocalAnswer>): LocalAnswer => ({ connections: {}, destinations: {}, failed: false, ...local });

const none: NeedsInput = { requests: 0, site: null, destinations: [], local: answered({}), localAnswered: true, posts: [], published: () => false, attention: [] };

describe("what needs the person", () => {
  it("asks to authorize once per connection without its own token, else once per Page without one", () => {
    const destinations = [facebook("c1", "p1"), facebook("c1", "p2"), facebook("c2", "p3"), facebook("c2", "p4"), facebook("c2", "p5")];
    const local = answered({ connections: { c1: "missing", c2: "ok" }, destinations: { p1: "missing", p2: "missing", p3: "refused", p4: "ok", p5: "missing" } });
    const rows = needsYouRows({ ...none, destinations, local });
    expect(rows.map((r) => (r.kind === "authorize" ? [r.destination.id, r.again] : r.kind))).toEqual([
      ["p1", false],
      ["p3", true],
      ["p5", false],
    ]);
  });

  it.each([
    ["before the check answered", { localAnswered: false, local: answered({ connections: { c1: "missing" } }) }],
    ["when the check failed", { local: answered({ failed: true }) }],
    ["for a brokered connection", { destinations: [{ ...facebook("c1", "p1"), connection: { id: "c1", provider: "facebook", state: "connected", broker: true } }] }],
  ])("asks nothing to authorize %s", (_, change) => {
    const rows = needsYouRows({ ...none, destinations: [facebook("c1", "p1")], local: answered({ connections: { c1: "missing" } }), ...change });
    expect(rows.filter((r) => r.kind === "authorize")).toEqual([]);
  });

  it("keeps the order: agents' requests, site changes, authorizing, drafts, rescheduling, other attention, reconnecting", () => {
    const rows = needsYouRows({
      requests: 3,
      site: { pending: 2 },
      destinations: [facebook("c1", "p1", "reconnect_required"), facebook("c2", "p2")],
      local: answered({ connections: { c2: "missing" } }),
      localAnswered: true,
      posts: [
        { id: "a", internalTitle: "Published", updatedAt: "2026-01-01T00:00:00Z" },
        { id: "b", internalTitle: "Draft", updatedAt: "2026-01-01T00:00:00Z" },
      ],
      published: (id) => id === "a",
      attention: [
        { id: "x", title: "Failed", targets: [{ state: "failed", provider: "tiktok", destinationName: "Shop" }, { state: "published", provider: "youtube", destinationName: "Tube" }] },
        {
          id: "y",
          title: "Missed",
          targets: [
            { state: "action_required", reason: "missed", provider: "tiktok" },
            { state: "action_required", reason: "needs_rescheduling", provider: "tiktok" },
            { state: "action_required", reason: "needs_rescheduling", provider: "threads" },
          ],
        },
        { id: "z", title: "Unnamed", targets: [{ state: "action_required", reason: "other", provider: "x" }] },
      ],
    });
    expect(rows.map((r) => r.key)).toEqual(["requests", "site", "authorize:c2", "draft:b", "reschedule:y", "attention:x", "attention:z", "reconnect:p1"]);
    expect(rows.find((r) => r.kind === "reschedule")).toMatchObject({ platforms: ["tiktok", "threads"] });
    expect(rows[0]).toMatchObject({ kind: "requests", count: 3 });
    expect(rows.filter((r) => r.kind === "attention").map((r) => r.kind === "attention" && r.channels)).toEqual([["Shop"], []]);
  });
});

it("says nothing waits only while no request of an agent waits", () => {
  expect(needsYouRows(none)).toEqual([]);
  expect(needsYouRows({ ...none, requests: 1 })).toEqual([{ kind: "requests", key: "requests", count: 1 }]);
});

describe("what comes next", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  it("names the platform that publishes by itself and whether its time passed", () => {
    const rows = comingUpRows(
      [
        { id: "a", title: "A", targets: [{ state: "scheduled", provider: "x", dueAt: "2026-04-30T12:00:00Z" }, { state: "scheduled_on_platform", provider: "youtube", dueAt: "2026-05-02T12:00:00Z" }, { state: "scheduled_on_platform", provider: "tiktok", dueAt: "2026-05-01T12:00:00Z" }] },
        { id: "b", title: "B", targets: [{ state: "scheduled", provider: "tiktok" }, { state: "scheduled", provider: "tiktok" }, { state: "scheduled", provider: "threads" }] },
      ],
      now,
    );
    expect(rows[0]).toMatchObject({ kind: "platform", provider: "youtube", dueAt: "2026-05-02T12:00:00Z", passed: true });
    expect(rows[1]).toMatchObject({ kind: "plain", platforms: ["tiktok", "threads"] });
  });

  it("shows at most five", () => {
    const many = Array.from({ length: 7 }, (_, i) => ({ id: `p${i}`, title: `P${i}`, targets: [] }));
    expect(comingUpRows(many, now)).toHaveLength(5);
  });
});

describe("the overview's frame", () => {
  it("lists the missing brand fields in their order, blanks counting as missing", () => {
    expect(missingBrandFields({ description: "Tea", audience: "  ", voice: "" })).toEqual(["audience", "voice"]);
  });

  it.each([
    ["the first failed read", [{ data: {}, error: "" }, { data: null, error: "content down" }, { data: null, error: "later" }], { failed: true, loaded: true }, "content down", false],
    ["the placements alone", [{ data: {}, error: "" }], { failed: true, loaded: true }, "placements", false],
    ["loading while a read has no data", [{ data: null, error: "" }], { failed: false, loaded: true }, "", true],
    ["loading until the placements loaded", [{ data: {}, error: "" }], { failed: false, loaded: false }, "", true],
  ])("takes %s", (_, reads, placements, error, loading) => {
    expect(overviewStatus(reads, placements, "placements")).toEqual({ error, loading });
  });

  it("counts pending site changes and dates them by the first pending proposal", () => {
    expect(siteChanges({ pending: 3, proposals: [{ state: "applied", pending: 2, proposedAt: "a" }, { state: "pending", pending: 0, proposedAt: "b" }, { state: "pending", pending: 3, proposedAt: "c" }] })).toEqual({ pending: 3, proposedAt: "c" });
    expect(siteChanges({ pending: 0 })).toBeNull();
    expect(siteChanges(null)).toBeNull();
  });
});
