import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { ApiError } from "../../api/client";
import { NetworkError } from "../../api/network";
import {
  addSuggestion,
  checkProjectTexts,
  latestProjectRecord,
  newDraft,
  normalizeWebAddress,
  projectDraftUnchanged,
  projectErrorMessage,
  projectFieldErrors,
  projectImpactText,
  suggestionAdded,
  type ProjectRecord,
} from "./records";

beforeAll(() => i18n.activate("en"));

const record: ProjectRecord = {
  id: "p1",
  name: "Acme",
  description: "",
  audience: "",
  voice: "",
  website: "",
  archived: false,
  version: 3,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-02T00:00:00Z",
};

describe("web addresses", () => {
  it.each([
    ["  http://acme.example ", { value: "http://acme.example" }],
    ["acme.example", { value: "https://acme.example" }],
    ["acme.example:8080/shop", { value: "https://acme.example:8080/shop" }],
    ["HTTPS://Acme.example", { value: "HTTPS://Acme.example" }],
    ["   ", { value: "" }],
  ])("%j", (typed, outcome) => {
    expect(normalizeWebAddress(typed)).toEqual(outcome);
  });
  it("refuses other schemes, naming them in lower case", () => {
    expect(normalizeWebAddress("FTP://files.example")).toEqual({ error: expect.stringContaining("not ftp:.") });
    expect(normalizeWebAddress("mailto:me@acme.example")).toEqual({ error: expect.stringContaining("not mailto:.") });
  });
});

describe("editor field rules", () => {
  it("asks for a name, counts after trimming, and checks the website", () => {
    const texts = { name: "   ", description: "", audience: "", voice: "x".repeat(2049), website: "https://" };
    expect(checkProjectTexts(texts)).toEqual({
      name: "Enter a project name.",
      voice: "Use at most 2048 characters.",
      website: "Enter a web address such as https://example.com.",
    });
    expect(checkProjectTexts({ ...texts, name: ` ${"n".repeat(121)} `, voice: "", website: "" })).toEqual({ name: "Use at most 120 characters." });
    expect(checkProjectTexts({ ...texts, name: ` ${"n".repeat(120)} `, voice: "", website: "" })).toEqual({});
  });
});

describe("failed project requests", () => {
  const issues = new ApiError(422, { error: "invalid_input", details: { issues: [{ path: "name.first", message: "Too long" }, { path: ["website"], message: 7 }, { path: ["color"], message: "x" }] } });
  it("reads field issues from the body or its details", () => {
    expect(projectFieldErrors(issues)).toEqual({ name: "Too long", website: "Check this field." });
    expect(projectFieldErrors(new ApiError(400, { issues: [{ path: ["voice"], message: "No" }] }))).toEqual({ voice: "No" });
  });
  it.each([
    [new ApiError(401, { message: "ignored" }), "Your session ended. Sign in again; your complete draft remains in memory."],
    [new ApiError(404, null), "This project was deleted or is no longer available. Nothing was overwritten."],
    [new ApiError(409, { error: "project_dependencies" }), "Related records block this action. Nothing was deleted or cancelled."],
    [new ApiError(409, { error: "version_conflict" }), "The saved project changed. Review the latest version before retrying."],
    // The server's reason, when it gives one, is the text.
    [new ApiError(409, { error: "project_dependencies", message: "Work in progress blocks this." }), "Work in progress blocks this."],
    [new ApiError(400, { error: "name_mismatch", message: "Wrong name." }), "Wrong name."],
    [new ApiError(409, { error: "version_conflict", message: " Changed elsewhere. " }), "Changed elsewhere."],
    [new ApiError(500, { error: "boom", message: "boom" }), "boom"],
    [new ApiError(404, { message: "Gone." }), "This project was deleted or is no longer available. Nothing was overwritten."],
    [new ApiError(400, { error: "name_mismatch" }), "Type the exact saved project name to confirm permanent deletion."],
    [new ApiError(429, { error: "rate_limited", message: "   " }), "Too many attempts. Wait before trying again."],
    [new ApiError(500, { error: "boom", message: 42 }), "The server could not complete this request. Your entries are retained; try again."],
    [issues, "Check the highlighted fields and try again."],
    [new ApiError(400, {}), "Check the request and try again. Nothing was changed."],
    [new ApiError(503, null), "The server could not complete this request. Your entries are retained; try again."],
  ])("%#", (failure, text) => {
    expect(projectErrorMessage(failure)).toBe(text);
  });
  it("tells offline from unreachable, and either from a fault of this app's own code", () => {
    expect(projectErrorMessage(new NetworkError("fetch"), false)).toMatch(/^You are offline/);
    expect(projectErrorMessage(new NetworkError("fetch"), true)).toMatch(/^Could not reach the server/);
    expect(projectErrorMessage(new TypeError("e.slice is not a function"), true)).toBe("Something went wrong on this computer. Your entries are retained; try again.");
  });
  it("takes the newer record only whole, and only its fields", () => {
    expect(latestProjectRecord(new ApiError(409, { details: { latest: { ...record, secret: "x" } } }))).toEqual(record);
    expect(latestProjectRecord(new ApiError(409, { details: { latest: { ...record, version: "4" } } }))).toBeUndefined();
  });
});

describe("drafts", () => {
  it("counts as unchanged only while idle and equal to the saved record", () => {
    const draft = newDraft(record);
    expect(projectDraftUnchanged(draft, record)).toBe(true);
    expect(projectDraftUnchanged({ ...draft, voice: "Warm" }, record)).toBe(false);
    expect(projectDraftUnchanged({ ...draft, latest: record }, record)).toBe(false);
    expect(projectDraftUnchanged(newDraft(null), undefined)).toBe(true);
  });
});

describe("impact sentence", () => {
  it("names related kinds in order, then the publishing counts", () => {
    const impact = { project: record, blockers: [], related: [{ kind: "content", count: 1 }, { kind: "assets", count: 2 }, { kind: "audit_runs", count: 3 }], publicationImpact: { activeJobs: 1, historyJobs: 0, publicationRequests: 2 } };
    expect(projectImpactText(impact)).toBe("This project has 1 content item, 2 assets, 3 audit runs, 1 active publishing job, 2 agent requests waiting for your review.");
    expect(projectImpactText({ ...impact, related: [], publicationImpact: { activeJobs: 0, historyJobs: 0, publicationRequests: 0 } })).toBe(
      "No content, assets, channels or publishing jobs depend on this project.",
    );
  });
});

describe("voice suggestions", () => {
  it("knows what is already added and joins a new one with the right stop", () => {
    expect(suggestionAdded("Warm.", "Warm")).toBe(true);
    expect(suggestionAdded("Expert, no jargon, ", "Expert, no jargon")).toBe(true);
    expect(suggestionAdded("Warmly", "Warm")).toBe(false);
    expect(addSuggestion("Friendly", "Dry humour")).toBe("Friendly. Dry humour");
    expect(addSuggestion("Friendly!  ", "Dry humour")).toBe("Friendly! Dry humour");
    expect(addSuggestion("  ", "Warm")).toBe("Warm");
    expect(addSuggestion("x".repeat(2045), "Warm")).toBeNull();
  });
});
