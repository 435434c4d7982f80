import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { loadState, STATE_KEY } from "../../../data/ui-state";
import { copyFacts, inferContentType, mediaFacts, type FitRow } from "../../content/composer/composer-rules";
import type { PublishPlatform } from "../rules/platforms";
import { emptyLane, laneReducer, laneTargets, platformsToSend, rememberTicks, type Lane, type LaneAction } from "./lane";
import { sendGate, type PlatformStatus } from "./send-gate";
import { createSendQueue, interfaceStateStore, type LaneRef, type SendStore } from "./send-queue";
import { sendAll, type Classify } from "./send-all";
import { laneUploadState, publishBody, uploadState } from "./publish-body";

beforeAll(() => i18n.activate("en"));

const fit = (state: FitRow["state"], tick = state !== "disabled"): FitRow => ({ state, reason: "fits", fixes: [], tick, changeType: false });
const accountsOf = (platform: PublishPlatform, n: number, prefix = platform) =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}-${i + 1}`, platform])) as Record<string, PublishPlatform>;
const run = (lane: Lane, ...actions: LaneAction[]) => actions.reduce(laneReducer, lane);
const ready: PlatformStatus = { phase: "ready" };

describe("lane", () => {
  it("ticks at most ten new accounts of a platform, none of a disabled one, and remembered choices first", () => {
    const lane = run(emptyLane(), {
      type: "linked",
      accounts: { ...accountsOf("facebook", 12), ...accountsOf("youtube", 1), ...accountsOf("threads", 2) },
      checks: { facebook: fit("fit"), youtube: fit("disabled"), threads: fit("note", false) },
      remembered: { known: ["threads-2"], ticked: ["threads-2"] },
    });
    expect(Object.keys(lane.ticks).filter((id) => lane.ticks[id])).toEqual([...Object.keys(accountsOf("facebook", 10)), "threads-2"]);
    expect(lane.disabled).toEqual({ youtube: true });
    expect(laneTargets(lane).map((target) => [target.provider, target.accountIds.length])).toEqual([
      ["facebook", 10],
      ["threads", 1],
    ]);
  });

  it("clears a platform's consent on any tick, unlink or change, but never an admitted platform's", () => {
    let lane = run(emptyLane(), { type: "linked", accounts: { ...accountsOf("facebook", 2), ...accountsOf("tiktok", 1) } }, { type: "consent", platform: "facebook", on: true }, { type: "consent", platform: "tiktok", on: true });
    expect(run(lane, { type: "tick", id: "facebook-1", on: false }).consent).toEqual({ tiktok: true });
    expect(run(lane, { type: "changed", platform: "tiktok" }).consent).toEqual({ facebook: true });
    expect(run(lane, { type: "linked", accounts: accountsOf("facebook", 2) }).consent).toEqual({ facebook: true });

    lane = run(lane, { type: "attempts", admissions: { facebook: { state: "unknown" } }, sentTo: { facebook: ["facebook-2"] } });
    expect(lane.ticks).toMatchObject({ "facebook-1": false, "facebook-2": true });
    const frozen = run(lane, { type: "tick", id: "facebook-1", on: true }, { type: "consent", platform: "facebook", on: false }, { type: "changed", platform: "facebook" });
    expect(frozen).toBe(lane);
    expect(run(lane, { type: "linked", accounts: { ...accountsOf("facebook", 3), ...accountsOf("tiktok", 1) } }).ticks["facebook-3"]).toBe(false);
  });

  it("remembers only what the person touched on platforms that can take the post", () => {
    const lane = run(
      emptyLane(),
      { type: "linked", accounts: { ...accountsOf("facebook", 2), ...accountsOf("youtube", 1) }, checks: { youtube: fit("disabled") } },
      { type: "tick", id: "facebook-1", on: false },
      { type: "tick", id: "youtube-1", on: true },
    );
    expect(rememberTicks(lane, { known: ["youtube-1", "gone"], ticked: ["youtube-1", "gone"] })).toEqual({
      known: ["youtube-1", "gone", "facebook-1"],
      ticked: ["youtube-1", "gone"],
    });
  });
});

describe("send gate", () => {
  const base = run(emptyLane(), { type: "linked", accounts: { ...accountsOf("facebook", 11), ...accountsOf("youtube", 1) } });

  it("refuses an eleventh Facebook tick and points at Facebook", () => {
    const lane = run(base, { type: "tick", id: "facebook-11", on: true });
    expect(sendGate(lane, { facebook: ready, youtube: ready }, {})).toEqual({
      enabled: false,
      hint: "Tick at most 10 Facebook accounts",
      label: "Publish now to 12 channels",
      retry: false,
      focus: "facebook",
    });
  });

  it.each<[string, Lane, Record<string, PlatformStatus>, Record<string, string>, string, string | undefined]>([
    ["nothing linked", emptyLane(), {}, {}, "Connect a channel to publish", undefined],
    ["nothing ticked", run(base, ...Object.keys(base.ticks).map((id): LaneAction => ({ type: "tick", id, on: false }))), {}, {}, "Tick a channel to publish", undefined],
    ["a send under way", run(base, { type: "attempts", admissions: { youtube: { state: "sending" } }, sentTo: { youtube: ["youtube-1"] } }), {}, {}, "Sending…", undefined],
    ["an upload running before a blocked platform", base, { facebook: { phase: "blocked" }, youtube: ready }, { youtube: "uploading" }, "On once the upload finishes", "youtube"],
    ["a failed upload", base, {}, { facebook: "failed" }, "Upload the media to publish", "facebook"],
    ["blocked before authorize", base, { facebook: { phase: "authorize" }, youtube: { phase: "blocked" } }, {}, "Fix or untick YouTube to publish", "youtube"],
    ["two to authorize", base, { facebook: { phase: "authorize" }, youtube: { phase: "authorize" } }, {}, "Authorize YouTube and Facebook on this computer first.", "youtube"],
    ["one platform's own settings hint", base, { facebook: ready, youtube: { phase: "settings", next: "Choose who can watch this video." } }, {}, "Choose who can watch this video.", "youtube"],
    ["still checking", base, { facebook: ready }, {}, "Checking each channel…", "youtube"],
    ["not confirmed", base, { facebook: ready, youtube: ready }, {}, "Confirm YouTube and Facebook to publish", "youtube"],
  ])("%s", (_, lane, statuses, uploads, hint, focus) => {
    const gate = sendGate(lane, statuses, uploads as never);
    expect([gate.enabled, gate.hint, gate.focus]).toEqual([false, hint, focus]);
  });

  it("labels a confirmed send, a schedule and a retry", () => {
    const one = run(emptyLane(), { type: "linked", accounts: accountsOf("youtube", 1) }, { type: "consent", platform: "youtube", on: true });
    expect(sendGate(one, { youtube: ready }, {})).toEqual({ enabled: true, hint: "", label: "Publish now to 1 channel", retry: false });
    expect(sendGate(one, { youtube: { phase: "ready", schedule: { at: "3 Mar, 09:00" } } }, {}).label).toBe("Schedule on YouTube for 3 Mar, 09:00");
    const sent = run(one, { type: "attempts", admissions: { youtube: { state: "sent" } }, sentTo: { youtube: ["youtube-1"] } });
    expect(sendGate(sent, {}, {})).toMatchObject({ enabled: false, hint: "Sent to every ticked channel", label: "Publish now", retry: false });
    const unknown = run(one, { type: "attempts", admissions: { youtube: { state: "unknown" } }, sentTo: { youtube: ["youtube-1"] } });
    // An unknown outcome is resent without checks.
    expect(sendGate(unknown, {}, {})).toEqual({ enabled: true, hint: "", label: "Try YouTube again", retry: true });
  });
});

function memoryStore(): SendStore & { map: Map<string, unknown> } {
  const map = new Map<string, unknown>();
  return {
    map,
    keys: (prefix) => [...map.keys()].filter((key) => key.startsWith(prefix)),
    read: (key) => (map.has(key) ? structuredClone(map.get(key)) : undefined),
    write: (key, value) => (value === undefined ? map.delete(key) : map.set(key, structuredClone(value))),
    flush: async () => {},
  };
}

const ref: LaneRef = { userId: "u1", contentId: "c1", revisionId: "r2" };
const networkLost: Classify = () => ({ definite: false, message: "No answer came back." });
const byStatus: Classify = (_, failure) =>
  failure instanceof ApiError ? { definite: true, status: failure.status, message: `status ${failure.status}` } : { definite: false, message: "No answer came back." };

function confirmedLane(platforms: PublishPlatform[]): Lane {
  const accounts = Object.assign({}, ...platforms.map((platform) => accountsOf(platform, 1)));
  return run(emptyLane(), { type: "linked", accounts }, ...platforms.map((platform): LaneAction => ({ type: "consent", platform, on: true })));
}

describe("send queue and send_all", () => {
  it("resends an unknown outcome with the same key and body; 429 stays unknown, 422 fails", async () => {
    const queue = createSendQueue(memoryStore());
    const sent: [string, string, string][] = [];
    let answer: (platform: string) => Promise<{ id: string; title: string }> = async (platform) => {
      if (platform === "facebook") throw new TypeError("Failed to fetch");
      return { id: "job-yt", title: "Launch" };
    };
    const send = (platform: PublishPlatform, body: string, key: string) => {
      sent.push([platform, body, key]);
      return answer(platform);
    };
    let lane = confirmedLane(["youtube", "facebook"]);
    let bodies = 0;
    const makers = { youtube: () => `yt-${++bodies}`, facebook: () => `fb-${++bodies}` };
    const sync = () => (lane = laneReducer(lane, { type: "attempts", ...queue.get(ref) }));

    expect(await sendAll(lane, ref, queue, makers, send, networkLost)).toEqual([
      { provider: "youtube", admission: { state: "sent", jobId: "job-yt", title: "Launch" } },
      { provider: "facebook", admission: { state: "unknown", message: "No answer came back." } },
    ]);
    sync();
    expect(sendGate(lane, {}, {})).toMatchObject({ enabled: true, label: "Try Facebook again", retry: true });

    answer = async () => {
      throw new ApiError(429, { error: "rate_limited" });
    };
    const [again] = await sendAll(lane, ref, queue, makers, send, byStatus);
    expect(again!.admission.state).toBe("unknown");
    expect(again!.admission.message).toMatch(/^It still isn’t known whether Facebook got this post/);
    const first = sent.find(([platform]) => platform === "facebook")!;
    expect(sent.filter(([platform]) => platform === "facebook")).toEqual([first, first]);
    expect(sent.filter(([platform]) => platform === "youtube")).toHaveLength(1);

    sync();
    answer = async () => {
      throw new ApiError(422, { error: "validation_failed" });
    };
    expect(await sendAll(lane, ref, queue, makers, send, byStatus)).toEqual([{ provider: "facebook", admission: { state: "failed", message: "status 422" } }]);
    expect(sent.at(-1)).toEqual(first);
  });

  it("settles a platform whose body can't be built as failed, and skips one already sending", async () => {
    const queue = createSendQueue(memoryStore());
    const lane = confirmedLane(["tiktok", "threads"]);
    queue.begin(ref, "threads", () => "threads-body", ["threads-1"]);
    const calls: string[] = [];
    const outcome = await sendAll(
      lane,
      ref,
      queue,
      {
        tiktok: () => {
          throw new Error("TikTok isn’t checked yet. Nothing was sent.");
        },
        threads: () => "never",
      },
      async (platform) => {
        calls.push(platform);
        return { id: "x", title: "x" };
      },
      networkLost,
    );
    expect(outcome).toEqual([{ provider: "tiktok", admission: { state: "failed", message: "TikTok isn’t checked yet. Nothing was sent." } }]);
    expect(calls).toEqual([]);
  });

  it("keeps entries across a restart: a send under way comes back unknown and resends itself, a sent one stays sent", async () => {
    const store = memoryStore();
    const before = createSendQueue(store, () => "key-1");
    before.begin(ref, "facebook", () => '{"n":1}', ["facebook-1"]);
    before.begin(ref, "youtube", () => '{"n":2}', ["youtube-1"]);
    before.settle(ref, "youtube", { state: "sent", jobId: "job-2", title: "Launch" });
    before.begin({ ...ref, revisionId: "r1" }, "tiktok", () => "{}", ["tiktok-1"]);
    before.begin(ref, "threads", () => "{}", ["threads-1"]);
    // Saving a lane of another revision dropped this revision's entries.
    expect([...store.map.keys()]).toEqual(["send:u1:c1:r2:threads"]);

    before.begin(ref, "facebook", () => '{"n":1}', ["facebook-1"]);
    before.begin(ref, "youtube", () => '{"n":2}', ["youtube-1"]);
    before.settle(ref, "youtube", { state: "sent", jobId: "job-2", title: "Launch" });

    const after = createSendQueue(store, () => "key-2");
    const { admissions, sentTo } = after.get(ref);
    expect(admissions.youtube).toEqual({ state: "sent", jobId: "job-2", title: "Launch" });
    expect(admissions.facebook?.state).toBe("unknown");
    expect(admissions.facebook?.message).toMatch(/^Pellora closed while sending to Facebook/);
    expect(sentTo).toEqual({ facebook: ["facebook-1"], youtube: ["youtube-1"], threads: ["threads-1"] });

    const lane = laneReducer(confirmedLane(["facebook", "youtube"]), { type: "attempts", admissions, sentTo });
    expect(platformsToSend(lane)).toEqual(["facebook"]);
    expect(sendGate(lane, {}, {}).label).toBe("Try Facebook again");
    const sent: string[][] = [];
    await sendAll(lane, ref, after, { facebook: () => "new body" }, async (platform, body, key) => {
      sent.push([platform, body, key]);
      return { id: "job-1", title: "Launch" };
    }, networkLost);
    expect(sent).toEqual([["facebook", '{"n":1}', "key-1"]]);
  });

  it("writes its entries through the interface state before the request leaves", async () => {
    localStorage.removeItem(STATE_KEY);
    await loadState();
    const queue = createSendQueue(interfaceStateStore);
    let onDisk: unknown;
    await sendAll(confirmedLane(["threads"]), ref, queue, { threads: () => "{}" }, async () => {
      onDisk = JSON.parse(localStorage.getItem(STATE_KEY) ?? "{}")["send:u1:c1:r2:threads"];
      throw new TypeError("Failed to fetch");
    }, networkLost);
    expect(onDisk).toMatchObject({ body: "{}", accountIds: ["threads-1"], admission: { state: "sending" } });
    await interfaceStateStore.flush();
    await loadState();
    expect(createSendQueue(interfaceStateStore).get(ref).admissions.threads).toEqual({ state: "unknown", message: "No answer came back." });
  });
});

describe("publish body", () => {
  it.each([
    [{ mode: "now", timeZone: "Europe/Berlin" } as const, '{"contentId":"c1","revisionId":"r2","variantKey":"shared","mode":"now","timeZone":"Europe/Berlin","targets":[{"destinationId":"d1","settings":{}}],"consent":{"textVersion":"v1","accepted":true}}'],
    [{ mode: "scheduled", wallTime: "2026-10-25T02:30", timeZone: "Europe/Berlin", occurrence: "second" } as const, '{"contentId":"c1","revisionId":"r2","variantKey":"shared","mode":"scheduled","wallTime":"2026-10-25T02:30","timeZone":"Europe/Berlin","occurrence":"second","targets":[{"destinationId":"d1","settings":{}}],"consent":{"textVersion":"v1","accepted":true}}'],
  ])("%j", (when, text) => {
    expect(publishBody({ contentId: "c1", revisionId: "r2", variantKey: "shared", when, targets: [{ destinationId: "d1", settings: {} }], textVersion: "v1" })).toBe(text);
  });
});

describe("post formats and uploads", () => {
  const video = (width: number, height: number, durationMs: number) => mediaFacts({ mimeType: "video/mp4", width, height, durationMs });
  it.each([
    ["a 30 s landscape video", [video(1920, 1080, 30_000)], "regular", "video"],
    ["a portrait video of exactly 3:00", [video(1080, 1920, 180_000)], "short", "short_video"],
    ["a portrait video of 3:00.001", [video(1080, 1920, 180_001)], "regular", "video"],
    ["a portrait video of unknown length", [mediaFacts({ mimeType: "video/mp4", width: 1080, height: 1920 })], "unknown", "video"],
    ["two videos", [video(1080, 1920, 10_000), video(1080, 1920, 10_000)], "unknown", "video"],
  ])("%s", (_, media, shape, format) => {
    expect(copyFacts(media).video).toBe(shape);
    expect(inferContentType(media)).toBe(format);
  });

  it.each([
    [[], {}, "none"],
    [["a", "b"], { a: "done", b: "uploading" }, "uploading"],
    [["a", "b"], { a: "done", b: "needs_file" }, "failed"],
    [["a"], { a: "done" }, "done"],
  ] as const)("media %j uploading %j is %s", (ids, uploads, state) => expect(uploadState(ids, uploads)).toBe(state));

  // A copy being looked up holds back sending but not a lane's checks.
  it.each([
    [["a", "b"], { a: "done", b: "checking" }, "uploading", "done"],
    [["a", "b"], { a: "checking", b: "uploading" }, "uploading", "uploading"],
    [["a", "b"], { a: "checking", b: "failed" }, "failed", "failed"],
    [["a"], {}, "uploading", "uploading"],
  ] as const)("media %j in %j: sending sees %s, the lane %s", (ids, uploads, sending, lane) => {
    expect(uploadState(ids, uploads)).toBe(sending);
    expect(laneUploadState(ids, uploads)).toBe(lane);
  });
});
