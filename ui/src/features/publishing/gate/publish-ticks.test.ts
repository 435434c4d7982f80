import { describe, expect, it } from "vitest";
import type { FitRow } from "../../content/composer/composer-rules";
import { defaultTick, disabledPlatforms, emptyPublishState, tickedAccountsOf, withoutKey } from "./publish-ticks";
import { copyKeyFor } from "../rules/platforms";
import { notePublicationRequestsChanged, publicationRequestsChanges, subscribePublicationRequestsChanges } from "../requests/request-changes";

const row = (state: FitRow["state"], tick: boolean): FitRow => ({ state, reason: "fits", fixes: [], tick, changeType: false });
const saved = (known: string[], ticked: string[]) => ({ known, ticked });

describe("an account's first tick", () => {
  it.each([
    ["a disabled fit, even when saved ticked", row("disabled", false), saved(["a"], ["a"]), undefined, false],
    ["the type's saved choice: ticked", row("note", false), saved(["a"], ["a"]), undefined, true],
    ["the type's saved choice: unticked", row("fit", true), saved(["a"], []), undefined, false],
    ["the type's choice before the older one", row("fit", true), saved(["a"], ["a"]), saved(["a"], []), true],
    ["the older choice unticked", row("fit", true), saved(["b"], []), saved(["a"], []), false],
    ["the older choice ticked falls back to the fit", row("note", false), undefined, saved(["a"], ["a"]), false],
    ["unknown account: the fit's tick", row("fit", true), saved([], []), saved([], []), true],
    ["no fit at all", undefined, undefined, undefined, true],
  ])("%s", (_, fit, typeTicks, older, expected) => {
    expect(defaultTick("a", fit, typeTicks, older)).toBe(expected);
  });
});

describe("publish sheet state", () => {
  it("counts ticked accounts per platform and lists disabled platforms", () => {
    const state = { ...emptyPublishState(), ticks: { a: true, b: true, c: false, d: true }, accounts: { a: "tiktok", b: "tiktok", c: "tiktok", d: "threads" } as const };
    expect(tickedAccountsOf(state, "tiktok")).toBe(2);
    expect(tickedAccountsOf(state, "youtube")).toBe(0);
    expect(disabledPlatforms({ tiktok: row("fit", true), youtube: row("disabled", false) })).toEqual({ youtube: true });
    expect(withoutKey({ a: 1, b: 2 }, "a")).toEqual({ b: 2 });
  });

  it.each([
    ["tiktok", ["tiktok"], "tiktok"],
    ["facebook", ["facebook_page"], "facebook_page"],
    ["facebook", ["tiktok"], "shared"],
    ["youtube", ["tiktok", "facebook_page", "threads"], "shared"],
  ] as const)("%s with copies %j reads %s", (platform, keys, key) => expect(copyKeyFor(platform, keys)).toBe(key));
});

describe("request change counter", () => {
  it("moves and tells its listeners until they leave", () => {
    const before = publicationRequestsChanges();
    let heard = 0;
    const leave = subscribePublicationRequestsChanges(() => (heard += 1));
    notePublicationRequestsChanged();
    leave();
    notePublicationRequestsChanged();
    expect([publicationRequestsChanges() - before, heard]).toEqual([2, 1]);
  });
});
