import { describe, expect, it } from "vitest";
import { declineBody, readPublicationRequest, requestListPath, reviewContext, reviewVariant, type PublicationRequest } from "./request-records";
import { requestScheduleText } from "./request-texts";

const request = (over: Partial<PublicationRequest> = {}): PublicationRequest => ({
  id: "req-1",
  version: 3,
  state: "awaiting_review",
  projectId: "p1",
  contentId: "c1",
  content: { title: "Launch", stale: false, currentRevisionId: "r2" },
  revisionNumber: 1,
  variantKey: "facebook_page",
  provider: "facebook",
  destinations: [
    { id: "d1", name: "One" },
    { id: "d2", name: "Two" },
    { id: "d3", name: "Three" },
  ],
  mode: "now",
  createdAt: "2026-12-01T10:00:00Z",
  ...over,
});

describe("a review opened from a request", () => {
  it("keeps the requested accounts still linked, in the agent's order", () => {
    expect(reviewContext(request(), new Set(["d3", "d1"]))).toEqual({ requestId: "req-1", destinationIds: ["d1", "d3"] });
    expect(reviewContext(request(), new Set()).destinationIds).toEqual([]);
  });

  it("suggests the wall time in the request's zone, the later one of a doubled hour when asked", () => {
    const scheduled = request({ mode: "scheduled", wallTime: "2026-10-25T02:30", timeZone: "Europe/Berlin", occurrence: "second" });
    expect(reviewContext(scheduled, new Set(["d1"])).schedule).toEqual({ date: "2026-10-25", time: "02:30", zone: "Europe/Berlin", occurrence: "second" });
    expect(requestScheduleText(scheduled)).toContain("02:30 CET");
    expect(requestScheduleText({ ...scheduled, occurrence: "first" })).toContain("02:30 CEST");
    expect(reviewContext(request({ mode: "scheduled", wallTime: undefined, timeZone: "UTC" }), new Set()).schedule).toBeUndefined();
  });

  it.each([
    ["facebook", "facebook_page", "facebook_page"],
    ["facebook", "threads", "shared"],
    ["youtube", "tiktok", "shared"],
    ["tiktok", "tiktok", "tiktok"],
  ] as const)("%s review of the %s copy reads %s", (platform, asked, read) => {
    expect(reviewVariant(platform, asked)).toBe(read);
  });
});

describe("request calls", () => {
  it("sends a declined reason trimmed, and none when it is only spaces", () => {
    expect(JSON.parse(declineBody(3, "   "))).toEqual({ version: 3 });
    expect(JSON.parse(declineBody(3, "  Wrong logo \n"))).toEqual({ version: 3, reason: "Wrong logo" });
  });

  it("asks for a page of the project's requests in one state", () => {
    expect(requestListPath("awaiting_review", "p 1")).toBe("/publication-requests?state=awaiting_review&project=p+1&limit=25");
    expect(requestListPath("all", "p1", "next/2")).toBe("/publication-requests?state=all&project=p1&limit=25&cursor=next%2F2");
  });
});

describe("a request as the backend sent it", () => {
  it("reads what it can't name as unknown instead of breaking: no platform, an account without a name, members of other kinds", () => {
    const read = readPublicationRequest({ id: "req-9", version: 1, state: "awaiting_review", contentId: "c1", destinations: [{ id: "--json", name: null }, "d2", null], revisionNumber: "3" });
    expect(read).toMatchObject({ id: "req-9", provider: "", variantKey: "shared", mode: "now", revisionNumber: null, content: null, projectId: "" });
    expect(read.destinations).toEqual([{ id: "--json", name: null }, { id: "d2", name: null }, { id: "", name: null }]);
    expect(readPublicationRequest(null)).toMatchObject({ id: "", state: "", destinations: [] });
  });

  it("names an account the request holds twice once", () => {
    const read = readPublicationRequest({ id: "req-2", destinations: [{ id: "d1", name: "Acme Page" }, { id: "d2", name: "Deals" }, { id: "d1", name: "Acme Page" }] });
    expect(read.destinations).toEqual([{ id: "d1", name: "Acme Page" }, { id: "d2", name: "Deals" }]);
    expect(reviewContext(read, new Set(["d1", "d2"])).destinationIds).toEqual(["d1", "d2"]);
  });
});
