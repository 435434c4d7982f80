import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { ChannelsError, ChannelsUnreachableError } from "../../../api/channels";
import { NetworkError } from "../../../api/network";
import { MediaCheckError } from "../../media/file-checks";
import { channelErrorText, contentErrorText, mediaErrorText, providerAvailabilityLabel } from "../error-texts";
import { derivedTitle, titleFromBody } from "../composer/derived-title";
import { placementsFrom } from "../placements";
import { newerRecord } from "./records-cache";
import { fetchAllPages } from "./paging";

beforeAll(() => i18n.activate("en"));

const api = (status: number, body: unknown = {}) => new ApiError(status, body);

describe("content error texts", () => {
  it.each([
    [api(401, { error: "content_type_locked" }), "Sign in again as the same user to resume. Your complete draft remains in memory."],
    [api(404), "This record is no longer available. Your unsaved copy has not been discarded."],
    [api(409, { error: "content_type_locked" }), "This was already published, so its type can’t change. Duplicate it to start a new one with a different type."],
    [api(409, { error: "content_archived" }), "The project or content is archived. Restore it before saving new work."],
    [api(409, { error: "mutation_reused" }), "This retry identity was used for different input. Reload the saved record before retrying."],
    [api(409, { error: "review_dependencies_changed" }), "The exact revision or its media changed. Refresh readiness, review the current selection and acknowledge it again."],
    [api(422, { error: "content_media_unavailable" }), "A selected asset is no longer eligible in this project. Refresh its status or detach it from this draft."],
    [api(409, { error: "stale" }), "Saved content or its dependencies changed. Review the latest state before retrying."],
    [api(422), "Check every variant and field. Nothing was saved."],
    [api(413), "This draft is too large. Reduce the supplied copy before retrying."],
    [new NetworkError("Failed to fetch"), "Could not save or load from the server. Your complete draft remains in memory; reconnect and retry."],
  ])("%s", (failure, text) => {
    expect(contentErrorText(failure)).toBe(text);
  });
});

describe("media error texts", () => {
  it.each([
    [api(401), "Sign in again as the same user. Your selected file remains in memory."],
    [api(404, { message: "gone" }), "This media or asset is unavailable or no longer belongs to this account. No file was replaced."],
    [api(409, { error: "asset_referenced", message: "x" }), "Retained content or publication references prevent library deletion. Detaching the latest revision does not erase history."],
    [api(409, { error: "media_referenced" }), "Saved content history still references this media. Remove those references before deleting its identity."],
    [api(409, { error: "media_is_library_asset" }), "This media belongs to project Assets; use its library lifecycle controls."],
    [api(409, { error: "project_archived" }), "Restore the project before importing, transferring or changing media."],
    [api(409, { error: "asset_archived" }), "This asset is archived. Restore it in Assets before uploading its file."],
    [api(422, { message: "The size does not match the registration." }), "The size does not match the registration."],
    [api(409), "This record changed or a transfer is still active. Refresh its status before retrying."],
    [api(413), "Choose a file no larger than 64 MiB."],
    [new NetworkError("Failed to fetch"), "Could not reach Pellora. Your file is kept; try again."],
    [new TypeError("e.slice is not a function"), "Something went wrong on this computer. Try again."],
    [api(500), "api_500"],
    [new MediaCheckError("Choose a nonempty file no larger than 64 MiB."), "Choose a nonempty file no larger than 64 MiB."],
    ["odd", "Could not complete the asset request. Your selected file remains in memory; refresh and retry."],
  ])("%s", (failure, text) => {
    expect(mediaErrorText(failure)).toBe(text);
  });
});

describe("channel error texts", () => {
  it.each([
    [api(401), "Your session ended. Sign in again; unsaved choices remain in memory."],
    [api(429, {}), "Please wait 60 seconds before checking again."],
    [api(429, { details: { retryAfter: 12 } }), "Please wait 12 seconds before checking again."],
    [api(409, { error: "channel_authorization_lost" }), "The platform signed this computer out. Authorize again on this computer, then try again."],
    [api(409, { message: "Backend words." }), "Backend words."],
    [api(409), "Saved state changed. Reload and review the current identity, project and versions before retrying."],
    [api(400), "Review your selection and required permissions. Nothing was confirmed."],
    [api(503), "The provider or server is unavailable. Keep your selections and try again."],
    [new ChannelsError("channel_store_unavailable", "x"), "Couldn’t read this computer’s credential store. Unlock it or allow Pellora access, then try again."],
    [new ChannelsError("channels_bad_answer", "x"), "Something went wrong on this computer. Try again."],
    [new ChannelsUnreachableError("down"), "Could not reach the server. Your choices remain in memory."],
    [new TypeError("e.slice is not a function"), "Something went wrong on this computer. Try again."],
  ])("%s", (failure, text) => {
    expect(channelErrorText(failure)).toBe(text);
  });

  it.each([
    [undefined, "Coming soon to Pellora"],
    ["provider_not_configured", "Coming soon to Pellora"],
    ["maintenance", "Unavailable"],
  ])("availability %s", (reason, text) => {
    expect(providerAvailabilityLabel(reason)).toBe(text);
  });
});

describe("derived title", () => {
  const words = "one two three four five six seven eight nine ten eleven twelve thirteen";
  it.each([
    [words, "one two three four five six seven eight nine ten eleven"],
    ["x".repeat(80), "x".repeat(60)],
    ["  spaced\n\tout  ", "spaced out"],
    ["", null],
  ])("from %j", (body, title) => {
    expect(titleFromBody(body)).toBe(title);
    if (title) expect([...title].length).toBeLessThanOrEqual(60);
  });

  it.each([
    ["launch-clip.MP4", "launch-clip"],
    ["archive.tar.gz", "archive.tar"],
    ["notes.markdown", "notes.markdown"],
    [".mp4", "Untitled post"],
    [undefined, "Untitled post"],
  ])("from the file name %j", async (name, title) => {
    expect(await derivedTitle("  ", "m1", async () => name)).toBe(title);
  });

  it("a failed read, or no media, gives the untitled name", async () => {
    expect(await derivedTitle("", "m1", () => Promise.reject(new Error("down")))).toBe("Untitled post");
    expect(await derivedTitle("", undefined, async () => "never.png")).toBe("Untitled post");
  });
});

describe("placements", () => {
  const pub = (contentId: string | null, summary: string, providers: string[], dueAt = "2026-03-01T10:00:00Z") => ({
    contentId,
    summary,
    targets: providers.map((provider) => ({ provider })),
    dueAt,
    timeZone: "UTC",
  });

  it("a published publication outranks a scheduled one and both add their destinations", () => {
    const placed = placementsFrom([pub("c1", "scheduled", ["tiktok"]), pub("c1", "published", ["youtube", "tiktok"]), pub("c1", "scheduled", ["threads"])]);
    expect(placed.get("c1")).toMatchObject({ stage: "published", destinations: ["youtube", "tiktok", "threads"], failed: false });
  });

  it.each([
    ["cancelled places nothing", [pub("c1", "cancelled", ["tiktok"])], undefined],
    ["no content id places nothing", [pub(null, "published", ["x"])], undefined],
    ["attention is scheduled and failed", [pub("c1", "cancelled", ["x"]), pub("c1", "attention", ["tiktok"])], { stage: "scheduled", failed: true }],
    ["partly published is published and failed", [pub("c1", "partly_published", ["tiktok"])], { stage: "published", failed: true }],
    ["a lower rank still marks a failure", [pub("c1", "published", ["x"]), pub("c1", "attention", ["tiktok"])], { stage: "published", failed: true }],
  ])("%s", (_, publications, placement) => {
    const placed = placementsFrom(publications).get("c1");
    if (placement) expect(placed).toMatchObject(placement);
    else expect(placed).toBeUndefined();
  });

  it("shows the due time in the publication's own time zone", () => {
    const placed = placementsFrom([{ ...pub("c1", "scheduled", ["x"], "2026-03-01T23:30:00Z"), timeZone: "Asia/Ho_Chi_Minh" }]).get("c1")!;
    expect(placed.when).toContain("06:30");
    expect(placed.whenFull).toContain("2026");
  });
});

describe("remember", () => {
  const none = new Set<string>();
  it.each([
    ["nothing cached", undefined, { id: "a", version: 1 }, none, true],
    ["an older version", { id: "a", version: 3 }, { id: "a", version: 2 }, none, false],
    ["the same version", { id: "a", version: 3 }, { id: "a", version: 3 }, none, true],
    ["a newer version", { id: "a", version: 3 }, { id: "a", version: 4 }, none, true],
    ["a removed id", undefined, { id: "a", version: 9 }, new Set(["a"]), false],
    ["an asset with an older file", { id: "a", version: 3, mediaVersion: 5 }, { id: "a", version: 3, mediaVersion: 4 }, none, false],
    ["an asset with a newer file", { id: "a", version: 3, mediaVersion: 5 }, { id: "a", version: 3, mediaVersion: 6 }, none, true],
  ])("%s", (_, cached, next, removed, taken) => {
    expect(newerRecord(cached, next, removed)).toBe(taken);
  });
});

describe("fetchAllPages", () => {
  const pages = (total: number) => {
    const asked: string[] = [];
    const request = async <T,>(path: string) => {
      asked.push(path);
      const query = new URL(path, "http://x").searchParams;
      const at = Number(query.get("cursor") ?? query.get("after") ?? 0);
      const items = Array.from({ length: Math.min(100, total - at) }, (_, i) => at + i);
      return { items, nextCursor: at + 100 < total ? String(at + 100) : null } as T;
    };
    return { asked, request };
  };

  it("stops after 20 pages with more left", async () => {
    const { asked, request } = pages(2500);
    const answer = await fetchAllPages<number>(request, "/social/destinations?projectId=p", "cursor");
    expect(answer.items).toHaveLength(2000);
    expect(answer.more).toBe(true);
    expect(asked).toHaveLength(20);
    expect(asked[0]).toBe("/social/destinations?projectId=p&limit=100");
    expect(asked[1]).toBe("/social/destinations?projectId=p&limit=100&cursor=100");
  });

  it("reads every page of a shorter list, in order", async () => {
    const { asked, request } = pages(250);
    const answer = await fetchAllPages<number>(request, "/list", "after");
    expect(answer).toEqual({ items: Array.from({ length: 250 }, (_, i) => i), more: false });
    expect(asked[0]).toBe("/list?limit=100");
  });
});
