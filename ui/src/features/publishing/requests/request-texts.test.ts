import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../../api/client";
import { NetworkError } from "../../../api/network";
import {
  publicationRequestErrorMessage,
  requestAccountLines,
  requestDestinationNames,
  requestFilterOptions,
  requesterText,
  requestScheduleLines,
  requestScheduleText,
  requestStateLabel,
} from "./request-texts";

beforeAll(() => i18n.activate("en"));

// The request sheet's suggestion reads in the form of its other times.
describe("schedule text of a request", () => {
  it.each([
    ["now", { mode: "now", wallTime: "2026-05-01T09:00", timeZone: "Europe/Berlin" }, "As soon as you approve"],
    ["no zone", { mode: "at", wallTime: "2026-05-01T09:00" }, "As soon as you approve"],
    ["no schedule", undefined, "As soon as you approve"],
    ["an ordinary time", { mode: "at", wallTime: "2026-05-01T09:00", timeZone: "Europe/Berlin" }, "Fri, 1 May 2026 at 09:00 CEST"],
    ["with seconds", { mode: "at", wallTime: "2026-01-05T18:45:30", timeZone: "UTC" }, "Mon, 5 January 2026 at 18:45 UTC"],
    ["in a daylight-saving gap", { mode: "at", wallTime: "2026-03-08T02:30", timeZone: "America/New_York" }, "2026-03-08 02:30 · America/New York"],
    ["the first of a repeated hour", { mode: "at", wallTime: "2026-11-01T01:30", timeZone: "America/New_York" }, "Sun, 1 November 2026 at 01:30 GMT-4"],
    ["the second of a repeated hour", { mode: "at", wallTime: "2026-11-01T01:30", timeZone: "America/New_York", occurrence: "second" }, "Sun, 1 November 2026 at 01:30 GMT-5"],
    ["second where the time occurs once", { mode: "at", wallTime: "2026-05-01T09:00", timeZone: "Europe/Berlin", occurrence: "second" }, "Fri, 1 May 2026 at 09:00 CEST"],
    ["an unknown zone", { mode: "at", wallTime: "2026-05-01T09:00", timeZone: "Nowhere/Some_Place" }, "2026-05-01 09:00 · Nowhere/Some Place"],
  ])("%s", (_, schedule, expected) => {
    expect(requestScheduleText(schedule)).toBe(expected);
  });
});

describe("schedule of a request in a narrow column", () => {
  it.each([
    ["now", { mode: "now" }, ["As soon as you approve"]],
    ["an ordinary time", { mode: "at", wallTime: "2026-05-01T09:00", timeZone: "Europe/Berlin" }, ["1 May 2026", "09:00 CEST"]],
    ["the second of a repeated hour", { mode: "at", wallTime: "2026-11-01T01:30", timeZone: "America/New_York", occurrence: "second" }, ["1 Nov 2026", "01:30 GMT-5"]],
    ["an unknown zone", { mode: "at", wallTime: "2026-05-01T09:00", timeZone: "Nowhere/Some_Place" }, ["2026-05-01 09:00 · Nowhere/Some Place"]],
  ])("%s", (_, schedule, lines) => {
    expect(requestScheduleLines(schedule)).toEqual(lines);
  });
});

describe("destinations of a request", () => {
  it("names a destination without a name as removed, or as unknown with its id when the platform isn't known either", () => {
    expect(requestDestinationNames([{ id: "d1", name: "Shop" }, { id: "d2" }, { id: "d3", name: "" }], "facebook")).toEqual(["Shop", "Removed account", "Removed account"]);
    expect(requestDestinationNames([{ id: "--json", name: null }], "")).toEqual(["Unknown account · --json"]);
  });

  it("stands a table cell's first account over the others, and one unknown account over its id", () => {
    expect(requestAccountLines([{ id: "d1", name: "Shop" }, { id: "d2", name: "Café" }, { id: "d3", name: null }], "facebook")).toEqual(["Shop", "Café, Removed account"]);
    expect(requestAccountLines([{ id: "--json", name: null }], "")).toEqual(["Unknown account", "--json"]);
  });
});

describe("request labels", () => {
  it.each([
    ["awaiting_review", "Waiting for your review"],
    ["admitted", "Approved · job created"],
    ["superseded", "Closed · archived"],
    ["paused_somehow", "paused_somehow"],
  ])("state %s", (state, label) => expect(requestStateLabel(state)).toBe(label));

  it.each([
    [{ client: "cli", host: "build-box" }, "CLI · “build-box”"],
    [{ client: "web" }, "Website"],
    [{ client: "mac-app", host: "" }, "Desktop"],
    [undefined, "Desktop"],
  ])("requester %j", (by, text) => expect(requesterText(by)).toBe(text));

  it("lists the filters in their order", () => {
    expect(requestFilterOptions().map((o) => o.value)).toEqual(["awaiting_review", "all", "admitted", "declined", "cancelled", "expired", "superseded"]);
  });
});

describe("failed request load or decision", () => {
  // Only a request that got no answer could not reach Pellora.
  it.each([
    ["no answer", new NetworkError("fetch failed"), true, false, "Could not reach Pellora. Nothing was approved or changed. Try again."],
    ["no answer offline", new NetworkError("fetch failed"), false, false, "You are offline. Nothing was approved or changed. Reconnect and try again."],
    ["an unreadable answer to a load", new UnreadableAnswerError(200), true, false, "This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again."],
    ["an unreadable answer offline", new UnreadableAnswerError(200), false, false, "This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again."],
    [
      "an unreadable answer to a decline",
      new UnreadableAnswerError(200),
      true,
      true,
      "Pellora sent an answer this app can’t read, so the decline may have gone through. The list shows where the request stands now.",
    ],
    ["a fault of this app's own code", new TypeError("x is undefined"), true, false, "Something went wrong on this computer. Try again."],
    ["closed", new ApiError(409, { error: "publication_request_closed" }), true, true, "This request is no longer waiting for review. Nothing was sent."],
    ["changed", new ApiError(409, { error: "publication_request_conflict" }), true, true, "This request changed. Review its latest version."],
    ["gone", new ApiError(404, { error: "publication_request_not_found" }), true, false, "This request is no longer available."],
    ["any other refusal", new ApiError(500, null), true, false, "The server could not complete this. Nothing was sent. Try again."],
  ])("%s", (_, failure, online, decline, text) => expect(publicationRequestErrorMessage(failure, online, decline)).toBe(text));
});
