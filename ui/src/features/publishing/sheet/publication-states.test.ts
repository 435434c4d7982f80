import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { canCancelTarget, canReschedule, dueWord, groupLabel, resumeChecksFirst, targetStateLabel, tone } from "./publication-states";
import type { Publication, PublicationTarget } from "./publication-records";

beforeAll(() => i18n.activate("en"));

const NOW = Date.UTC(2026, 5, 1, 10, 0);
const target = (patch: Partial<PublicationTarget>): PublicationTarget => ({ id: "t", version: 1, provider: "facebook", destinationId: "d", state: "queued", ...patch });
const publication = (targets: PublicationTarget[], patch: Partial<Publication> = {}): Publication => ({ id: "p", version: 1, title: "Post", summary: "scheduled", targets, ...patch });
const later = new Date(NOW + 3_600_000).toISOString();
const earlier = new Date(NOW - 60_000).toISOString();

describe("publication states", () => {
  it.each([
    ["a processing Threads post", target({ provider: "threads", state: "processing", publishId: "x" }), true],
    ["a processing TikTok post", target({ provider: "tiktok", state: "processing", publishId: "x" }), false],
    ["a Threads post past finalize_started", target({ provider: "threads", state: "processing", reason: "finalize_started", publishId: "x" }), false],
    ["a queued target with a post id", target({ publishId: "x" }), false],
    ["a queued target", target({}), true],
    ["a held post before its time", target({ state: "scheduled_on_platform", dueAt: later, publishId: "x" }), true],
    ["a held post past its time", target({ state: "scheduled_on_platform", dueAt: earlier, publishId: "x" }), false],
    ["an unknown outcome of an erased account", target({ state: "unknown", identityErased: true, publishId: "x" }), true],
  ])("%s can be cancelled: %s", (_, t, expected) => {
    expect(canCancelTarget(t, NOW)).toBe(expected);
  });

  it("reschedules only YouTube and Facebook posts with a target still waiting", () => {
    const held = target({ state: "scheduled_on_platform", dueAt: later, publishId: "x" });
    expect(canReschedule(publication([held]), NOW)).toBe(true);
    expect(canReschedule(publication([{ ...held, provider: "tiktok" }]), NOW)).toBe(false);
    expect(canReschedule(publication([held], { scheduling: false }), NOW)).toBe(false);
    expect(canReschedule(publication([held, target({ state: "sending" })]), NOW)).toBe(false);
    expect(canReschedule(publication([target({ state: "published" })]), NOW)).toBe(false);
  });

  it("says when a held post's time passed and when one needs a new time", () => {
    expect(dueWord(publication([target({ state: "scheduled_on_platform", dueAt: earlier })]), NOW)).toBe("passed");
    expect(dueWord(publication([target({ state: "action_required", reason: "missed" })]), NOW)).toBe("was");
    expect(dueWord(publication([target({ state: "scheduled_on_platform", dueAt: later })]), NOW)).toBe("at");
  });

  it.each([
    ["an interrupted send", target({ state: "action_required", reason: "send_interrupted" }), false],
    ["a rate-limited send", target({ state: "action_required", reason: "rate_limited" }), false],
    ["a send waiting for authorization here", target({ state: "action_required", reason: "authorize_on_this_computer" }), false],
    ["a post that needs a new time", target({ state: "action_required", reason: "missed" }), false],
    ["media the platform couldn't use", target({ state: "action_required", reason: "media" }), true],
    ["a reconnected account", target({ state: "action_required", reason: "reconnect" }), true],
  ])("%s runs the checks again before resuming: %s", (_, t, expected) => {
    expect(resumeChecksFirst(t)).toBe(expected);
  });

  it("names states by platform and gives each a tone", () => {
    expect(targetStateLabel(target({ state: "scheduled_on_platform" }))).toBe("Scheduled on Facebook");
    expect(targetStateLabel(target({ provider: "youtube", state: "processing" }))).toBe("YouTube is processing");
    expect(targetStateLabel(target({ state: "failed" }))).toBe("Facebook rejected it");
    expect(groupLabel("partly_published")).toBe("Partly published");
    expect([tone("partly_published"), tone("published"), tone("unknown"), tone("cancelled")]).toEqual(["info", "ok", "bad", "neutral"]);
  });
});
