import { describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { ChannelsError, ChannelsUnreachableError } from "../../../api/channels";
import { classifySendFailure, needsRecheck } from "./classify-send";
import { lanePhase, type PhaseInput } from "./lane-phase";
import { makePublishBody, type BodyInput } from "./body-maker";
import { laneEngines } from "./lane-engines";
import { sendNotices } from "./lane-texts";
import type { PreflightAnswer } from "./preflight";

// The tables below are built with translated texts.
i18n.activate("en");

const answer = (over: Partial<PreflightAnswer> = {}): PreflightAnswer => ({
  format: "video",
  media: [{ mediaId: "m1", name: "clip.mp4", mimeType: "video/mp4", accessible: true }],
  blockers: [],
  eligible: true,
  dependencyToken: "dep-1",
  submission: { consentTextVersion: laneEngines.youtube.textVersion },
  ...over,
});

const chosen = { title: "T", description: "", privacyStatus: "public", madeForKids: false, syntheticMedia: false, notifySubscribers: false } as const;

const phaseOf = (over: Partial<PhaseInput> = {}) => {
  const base: PhaseInput = {
    platform: "youtube",
    upload: "done",
    authorize: false,
    answers: [{ name: "Channel", answer: answer() }],
    issues: laneEngines.youtube.validate(chosen, undefined),
    unchosen: [],
    opened: false,
    nextStep: laneEngines.youtube.nextStep,
    due: false,
    textVersion: laneEngines.youtube.textVersion,
  };
  return lanePhase({ ...base, ...over });
};

describe("lane phase", () => {
  const unset = { ...chosen, privacyStatus: null, madeForKids: null, syntheticMedia: null };
  it.each<[string, Partial<PhaseInput>, string, string | undefined]>([
    ["upload running before anything else", { upload: "uploading", authorize: true, error: "x" }, "waiting", "Checks start once the media is uploaded."],
    ["authorize before an error", { authorize: true, error: "x" }, "authorize", "YouTube isn’t authorized on this computer."],
    ["an error before missing answers", { error: "Broke.", answers: [{ name: "a", answer: undefined }] }, "blocked", "Broke."],
    ["checking while an answer is missing", { answers: [{ name: "a", answer: answer() }, { name: "b", answer: undefined }] }, "checking", undefined],
    [
      "blockers without a field, named by account when several",
      { answers: [{ name: "A", answer: answer({ blockers: [{ code: "x", message: "Too long." }] }) }, { name: "B", answer: answer() }] },
      "blocked",
      "A: Too long.",
    ],
    ["no format", { answers: [{ name: "a", answer: answer({ format: null }) }] }, "blocked", "This post can’t be published here."],
    ["settings before a bad time", { issues: laneEngines.youtube.validate({ ...chosen, title: "" }, undefined), schedule: { error: "Bad time.", at: "", youtubePublic: true } }, "settings", "Add a title. YouTube needs one."],
    ["a bad time", { schedule: { error: "Bad time.", at: "", youtubePublic: true } }, "settings", "Bad time."],
    ["a scheduled video that isn't public", { schedule: { at: "Mon", youtubePublic: false } }, "settings", "YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now."],
    ["checking while a run is due", { due: true }, "checking", undefined],
    ["outdated consent wording", { answers: [{ name: "a", answer: answer({ submission: { consentTextVersion: "old" } }) }] }, "blocked", "This app shows outdated consent wording. Update Pellora before posting. Nothing was sent."],
    ["blockers with a field once settings pass", { answers: [{ name: "a", answer: answer({ blockers: [{ code: "y", message: "Pick again.", field: "title" }] }) }] }, "blocked", "Pick again."],
    ["not eligible", { answers: [{ name: "a", answer: answer({ eligible: false }) }] }, "blocked", "This account can’t take this post right now."],
    ["ready", {}, "ready", undefined],
  ])("%s", (_, over, phase, problem) => {
    const status = phaseOf(over);
    expect(status.phase).toBe(phase);
    expect(status.problems[0]).toBe(problem);
  });

  it("keeps unchosen fields quiet until the settings are opened, but names the first as the next step", () => {
    const issues = laneEngines.youtube.validate(unset, undefined);
    const unchosen = laneEngines.youtube.unchosen(unset);
    const closed = phaseOf({ issues, unchosen });
    expect(closed).toEqual({ phase: "settings", problems: [], next: "Choose YouTube visibility" });
    expect(phaseOf({ issues, unchosen, opened: true }).problems).toHaveLength(3);
  });

  it("names a media fix when a blocked post's media type doesn't fit", () => {
    const webp = answer({ media: [{ mediaId: "m", name: "a.webp", mimeType: "image/webp", accessible: true }], blockers: [{ code: "media_type", message: "No." }] });
    expect(phaseOf({ platform: "facebook", answers: [{ name: "a", answer: webp }] }).fix).toBe("WebP won’t post to Facebook. Use JPEG or PNG photos.");
  });
});

describe("body maker", () => {
  const input = (over: Partial<BodyInput> = {}): BodyInput => ({
    platform: "facebook",
    contentId: "c1",
    revisionId: "r1",
    variantKey: "shared",
    when: { mode: "now", timeZone: "Europe/Berlin" },
    textVersion: "v1",
    settings: { format: "text", message: "Hi" },
    accounts: [
      { destinationId: "d1", answer: answer({ dependencyToken: "t1" }) },
      { destinationId: "d2", answer: answer({ dependencyToken: "t2" }) },
    ],
    fresh: true,
    running: false,
    ...over,
  });

  it.each<[string, Partial<BodyInput>]>([
    ["answers made with other settings", { fresh: false }],
    ["a check still running", { running: true }],
    ["an account without an answer", { accounts: [{ destinationId: "d1", answer: undefined }] }],
    ["no account", { accounts: [] }],
  ])("refuses %s", (_, over) => {
    expect(() => makePublishBody(input(over))).toThrow("Facebook isn’t checked yet. Nothing was sent.");
  });

  it("makes one target per account with its own token, the zone, the consent version and the request", () => {
    expect(JSON.parse(makePublishBody(input({ requestId: "req-1" })))).toEqual({
      contentId: "c1",
      revisionId: "r1",
      variantKey: "shared",
      mode: "now",
      timeZone: "Europe/Berlin",
      targets: [
        { destinationId: "d1", settings: { format: "text", message: "Hi" }, dependencyToken: "t1" },
        { destinationId: "d2", settings: { format: "text", message: "Hi" }, dependencyToken: "t2" },
      ],
      consent: { textVersion: "v1", accepted: true },
      requestId: "req-1",
    });
  });
});

describe("send classification", () => {
  const api = (status: number, error?: string) => new ApiError(status, error ? { error } : null);
  it.each<[string, unknown, boolean, string]>([
    ["a 499 answer", api(499), true, ""],
    ["a refusal with its code", api(409, "consent_outdated"), true, "The consent wording changed. Read it again and give consent again. Nothing was sent."],
    ["a 500 answer", api(500), false, "No answer came back, so it isn’t known yet whether Facebook got this post."],
    ["a 503 answer", api(503), false, "No answer came back"],
    ["a lost sign-in", api(401, "session_required"), true, "Sign in again to publish. Nothing was sent."],
    ["a network failure", new TypeError("Failed to fetch"), false, "No answer came back"],
    ["an unreadable answer from the shell", new ChannelsError("channels_bad_answer", "Pellora sent an answer this app can’t read."), false, "No answer came back"],
    ["a shell failure of no known kind", new ChannelsError("channels_failed", "Broke."), false, "No answer came back"],
    ["a lost connection through the shell", new ChannelsUnreachableError(), false, "No answer came back"],
    ["a refused request shape", new ChannelsError("channels_invalid_request", "A channel request body must be JSON."), true, "A channel request body must be JSON. Nothing was sent."],
    ["the browser", new ChannelsError("channels_desktop_only", "Open Pellora there to do this."), true, "Open Pellora there to do this. Nothing was sent."],
    ["a locked credential store", new ChannelsError("channel_store_unavailable", "Couldn’t read the store."), true, "Couldn’t read the store. Nothing was sent."],
  ])("%s", (_, failure, definite, text) => {
    const classified = classifySendFailure("facebook", failure);
    expect(classified.definite).toBe(definite);
    expect(classified.message).toContain(text);
    if (failure instanceof ApiError && definite) expect(classified.status).toBe(failure.status);
  });

  it("re-checks after the refusals that mean the checks are out of date", () => {
    expect(["publication_changed", "consent_outdated", "validation_failed", "channel_authorization_required", "channel_authorization_lost"].every((code) => needsRecheck(api(409, code)))).toBe(true);
    expect(needsRecheck(api(409, "time_too_soon"))).toBe(false);
    expect(needsRecheck(new TypeError("x"))).toBe(false);
  });
});

describe("send notices", () => {
  const outcome = { sent: ["youtube" as const], unknown: ["facebook" as const], failed: ["threads" as const, "tiktok" as const] };
  it("name what was sent, and, once the sheet is gone, what wasn't confirmed or was refused", () => {
    expect(sendNotices({ ...outcome, firstTitle: "Launch day" }, "Launch", false)).toEqual([
      "Launch day is being sent to YouTube. Follow each account’s result in Publishing.",
      "Not confirmed for Facebook: choose Publish… on the post to try again.",
      "Not sent to Threads and TikTok: choose Publish… on the post to see why.",
    ]);
    // The open sheet shows those itself; without a job title the post's title, else "This post".
    expect(sendNotices(outcome, "Launch", true)).toEqual(["Launch is being sent to YouTube. Follow each account’s result in Publishing."]);
    expect(sendNotices({ sent: ["youtube"], unknown: [], failed: [] }, "", true)[0]).toMatch(/^This post is being sent/);
  });
});
