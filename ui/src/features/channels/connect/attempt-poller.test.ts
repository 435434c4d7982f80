import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../../api/client";
import type { Attempt } from "../section/channel-list";
import { AttemptPoller, POLLS_MOST } from "./attempt-poller";
import { preselected, type Candidate } from "./CandidateChoice";
import { handoffReason } from "./ConnectBody";
import { ChannelsError } from "../../../api/channels";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function poller(answers: (() => Promise<Attempt>)[], may = () => true) {
  const seen: string[] = [];
  let gone = false;
  let i = 0;
  const p = new AttemptPoller({
    fetch: () => (answers[Math.min(i++, answers.length - 1)] ?? answers[0]!)(),
    onAttempt: (a) => seen.push(a.phase),
    onFailure: (f) => seen.push(f instanceof ApiError ? `failed ${f.status}` : "failed"),
    onGone: () => (gone = true),
    mayPoll: () => may(),
  });
  return { p, seen, gone: () => gone };
}
const phase = (p: string) => () => Promise.resolve({ id: "a", provider: "tiktok", phase: p });
const busy = (retryAfter?: number) => () => Promise.reject(new ApiError(429, { error: "rate_limited", details: retryAfter === undefined ? {} : { retryAfter } }));

describe("polling a sign-in", () => {
  it("asks at once, then every 2 seconds, and stops once the attempt ends", async () => {
    const { p, seen } = poller([phase("pending"), phase("selection"), phase("confirmed"), phase("pending")]);
    p.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["pending"]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(seen).toEqual(["pending"]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seen).toEqual(["pending", "selection", "confirmed"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(p.count).toBe(3);
  });

  it("asks nothing while the window is hidden or offline, and goes on when woken", async () => {
    let may = false;
    const { p } = poller([phase("pending")], () => may);
    p.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(p.count).toBe(0);
    may = true;
    p.wake();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.count).toBe(1);
  });

  it("gives up after 300 polls, but a poll by hand still goes", async () => {
    const { p } = poller([phase("pending")]);
    p.start();
    await vi.advanceTimersByTimeAsync(2_000 * 400);
    expect(p.count).toBe(POLLS_MOST);
    p.pollNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.count).toBe(POLLS_MOST + 1);
  });

  it.each([
    [30, 30_000],
    [undefined, 60_000],
  ])("waits as long as a busy backend asks (retryAfter %s)", async (retryAfter, wait) => {
    const { p, seen } = poller([busy(retryAfter), phase("pending")]);
    p.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["failed 429"]);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(p.count).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(["failed 429", "pending"]);
  });

  it("stops when the attempt is gone", async () => {
    const { p, gone } = poller([() => Promise.reject(new ApiError(404, null))]);
    p.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(p.count).toBe(1);
    expect(gone()).toBe(true);
  });
});

describe("choices of a sign-in", () => {
  const c = (remoteId: string, over: Partial<Candidate> = {}): Candidate => ({ remoteId, permission: "observed", ...over });
  it.each([
    ["a lone choice is made for the person", [c("p1")], 20, null, false, ["p1"]],
    ["a lone choice that can't post is not", [c("p1", { permission: "missing_page_task" })], 20, null, false, []],
    ["two choices are left to the person", [c("p1"), c("p2")], 20, null, false, []],
    ["authorising again ticks the sign-in's own Pages up to the limit", [c("p1", { existingConnectionId: "c1" }), c("p2", { existingConnectionId: "c1" }), c("p3")], 1, "c1", true, ["p1"]],
  ])("%s", (_, candidates, most, reconnect, authorize, ids) => {
    expect(preselected(candidates, most, reconnect, authorize).map((x) => x.remoteId)).toEqual(ids);
  });

  it.each([
    [new ApiError(409, { error: "handoff_expired" }), "expired"],
    [new ChannelsError("channel_store_unavailable", "no keyring"), "store"],
    [new ApiError(500, null), "other"],
  ])("a failed handoff is told apart (%#)", (failure, reason) => expect(handoffReason(failure)).toBe(reason));
});
