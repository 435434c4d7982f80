import { describe, expect, it } from "vitest";
import { ApiError } from "../../../api/client";
import { ChannelsError } from "../../../api/channels";
import { i18n } from "../../../i18n/i18n";
import { publicationErrorMessage } from "../sheet/publication-errors";
import { nativeScheduleWindows, resolveWallTime, scheduleTimeError, timeZoneChoices } from "./schedule-time";

// The tables below call the texts while the file is collected.
i18n.activate("en");

const MINUTE = 60_000;
const DAY = 86_400_000;

describe("wall time in a zone", () => {
  it.each([
    ["the skipped hour in Berlin", "2026-03-29", "02:30", "Europe/Berlin", { state: "gap" }],
    ["the repeated hour in Berlin, an hour apart", "2026-10-25", "02:30", "Europe/Berlin", { state: "overlap", instants: [Date.UTC(2026, 9, 25, 0, 30), Date.UTC(2026, 9, 25, 1, 30)] }],
    ["an ordinary time", "2026-01-15", "09:30", "Europe/Berlin", { state: "ok", instants: [Date.UTC(2026, 0, 15, 8, 30)] }],
    ["no time yet", "2026-01-15", "", "Europe/Berlin", { state: "incomplete" }],
    ["a day that doesn't exist", "2026-02-30", "09:30", "Europe/Berlin", { state: "incomplete" }],
    ["an unknown zone", "2026-01-15", "09:30", "Mars/Olympus", { state: "incomplete" }],
  ])("%s", (_, date, time, zone, expected) => expect(resolveWallTime(date, time, zone)).toEqual(expected));
});

describe("schedule time messages", () => {
  const now = Date.UTC(2026, 0, 15, 12, 0);
  const at = (ms: number) => {
    const d = new Date(ms);
    return { date: d.toISOString().slice(0, 10), time: d.toISOString().slice(11, 16), zone: "UTC" };
  };

  it.each([
    ["Facebook 9 minutes ahead", at(now + 9 * MINUTE), nativeScheduleWindows.facebook, "Choose a time at least 10 minutes from now, or publish now."],
    ["Facebook 10 minutes ahead", at(now + 10 * MINUTE), nativeScheduleWindows.facebook, undefined],
    ["YouTube 61 days ahead", at(now + 61 * DAY), nativeScheduleWindows.youtube, "Choose a time within the next 60 days."],
    ["YouTube 60 days ahead", at(now + 60 * DAY), nativeScheduleWindows.youtube, undefined],
    ["a gap names the zone with spaces", { date: "2026-03-08", time: "02:30", zone: "America/New_York" }, undefined, "02:30 doesn’t exist on that day in America/New York because the clocks move forward. Choose another time."],
    ["no time", { date: "2026-03-08", time: "", zone: "UTC" }, undefined, "Choose a date and time."],
  ])("%s", (_, choice, window, message) => expect(scheduleTimeError(choice, window, now)).toBe(message));

  it("checks the chosen one of a repeated hour", () => {
    const choice = { date: "2026-10-25", time: "02:30", zone: "Europe/Berlin" };
    const window = { min: 10 * MINUTE, max: DAY };
    const between = Date.UTC(2026, 9, 25, 0, 50);
    expect(scheduleTimeError(choice, window, between)).toBe("Choose a time at least 10 minutes from now, or publish now.");
    expect(scheduleTimeError({ ...choice, occurrence: "second" }, window, between)).toBeUndefined();
  });

  it("offers the computer's zone, then UTC, then every known zone once", () => {
    const zones = timeZoneChoices();
    expect(zones[0]).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC");
    expect(zones).toContain("UTC");
    expect(zones).toContain("Europe/Berlin");
    expect(new Set(zones).size).toBe(zones.length);
  });
});

describe("publishing error texts", () => {
  const failure = (status: number, body: unknown) => new ApiError(status, body);
  it.each<[string, unknown, string | undefined, string]>([
    ["an approved request", failure(409, { error: "publication_request_unavailable", details: { state: "admitted" } }), undefined, "This request was already approved, and its post is in Publishing. Do not publish it again."],
    ["a closed request", failure(409, { error: "publication_request_unavailable", details: { state: "superseded" } }), undefined, "The agent’s request closed because its content or project was archived or deleted. Nothing was sent."],
    ["the server's own window", failure(422, { error: "time_too_soon", message: "Choose a time at least 15 minutes ahead." }), "youtube", "Choose a time at least 15 minutes ahead."],
    ["a change since consent, with the name", failure(409, { error: "publication_changed", message: "ignored" }), "youtube", "Something changed since you confirmed (the post, media, account or YouTube settings). Check again and confirm again. Nothing was sent."],
    ["a change since consent, without it", failure(409, { error: "publication_changed" }), undefined, "Something changed since you confirmed (the post, media, account or settings). Check again and confirm again. Nothing was sent."],
    ["two platforms", failure(422, { error: "mixed_providers" }), undefined, "One post goes to one platform. Publish to each platform separately. Nothing was sent."],
    ["a doubled hour", failure(422, { error: "time_ambiguous" }), undefined, "That time happens twice that day. Choose which one."],
    ["a gone post", failure(404, { error: "not_found" }), undefined, "This post is no longer available to this session."],
    ["a stale version", failure(409, { error: "version_conflict" }), undefined, "Saved state changed. Reload and review the current identity, project and versions before retrying."],
    ["the credential store", new ChannelsError("channel_store_unavailable", "locked"), "facebook", "Couldn’t read this computer’s credential store. Unlock it or allow Pellora access, then try again."],
  ])("%s", (_, error, platform, text) => expect(publicationErrorMessage(error, platform)).toBe(text));
});
