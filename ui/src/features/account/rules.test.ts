import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../api/client";
import { CODE_EXAMPLE, cliRequestErrorMessage, codeLetters, codeProblem, shownCode, signOutErrorMessage, userAgentLabel } from "./rules";

beforeAll(() => i18n.activate("en"));

describe("sign-in code entry", () => {
  it.each([
    ["wdjb mjht", "WDJBMJHT", "WDJB-MJHT"],
    ["WDJB-MJHTXX", "WDJBMJHT", "WDJB-MJHT"],
    ["wd1j", "WDJ", "WDJ"],
    ["wdjbm", "WDJBM", "WDJB-M"],
  ])("typing %j keeps %s and shows %s", (typed, letters, shown) => {
    expect(codeLetters(typed)).toBe(letters);
    expect(shownCode(codeLetters(typed))).toBe(shown);
    // What the field shows reads back to the same letters.
    expect(codeLetters(shown)).toBe(letters);
  });

  it("refuses vowels and Y before the length", () => {
    expect(codeProblem("WDJBMJHA")).toMatch(/^Codes use only the consonants/);
    expect(codeProblem("WDY")).toMatch(/^Codes use only the consonants/);
    expect(codeProblem("WDJBMJH")).toBe("Enter all 8 letters of the code.");
    expect(codeProblem("WDJBMJHT")).toBeNull();
    // The example in the empty field is itself a code the check accepts.
    expect(codeProblem(codeLetters(CODE_EXAMPLE))).toBeNull();
  });
});

describe("labels and failure texts", () => {
  it.each([
    ["pellora-cli/1.4.2 (darwin arm64; node 22)", "cli", "pellora-cli 1.4.2 · macOS arm64"],
    ["pellora-cli/0.9.0 (freebsd x86_64; node 20)", "cli", "pellora-cli 0.9.0 · freebsd x86_64"],
    [undefined, "cli", "Pellora CLI"],
    [undefined, "desktop", "Unknown device"],
    ["Mozilla/5.0 (Windows NT 10.0)", "web", "Pellora desktop · Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "desktop", "Pellora desktop · macOS"],
    ["x".repeat(100), "web", "x".repeat(80)],
  ])("user agent %j of %s reads %j", (agent, client, label) => {
    expect(userAgentLabel(agent, client)).toBe(label);
  });

  it.each([
    [new ApiError(404, { error: "cli_request_not_found" }), /^No waiting sign-in has that code/],
    [new ApiError(410, { error: "cli_request_expired" }), /^This code expired/],
    [new ApiError(409, { error: "cli_request_decided", details: { status: "denied" } }), /^This code was denied/],
    [new ApiError(409, { error: "cli_request_decided", details: { status: "pending" } }), /^This code was just decided somewhere else/],
    [new ApiError(409, { error: "cli_request_decided", details: { status: "approved" } }), /^This code was already used/],
    [new ApiError(429, { error: "rate_limited" }), /You can try 10 codes a minute/],
    [new ApiError(500, null), /^The server could not check this code/],
    [new TypeError("Failed to fetch"), /^Could not reach Pellora/],
  ])("approval failure %#", (failure, text) => {
    expect(cliRequestErrorMessage(failure)).toMatch(text);
  });

  // After a change an unreadable answer may hide that it was made.
  it.each([
    [() => cliRequestErrorMessage(new UnreadableAnswerError(200)), /^Pellora sent an answer this app can’t read, so the code couldn’t be looked up\. Nothing was approved/],
    [() => cliRequestErrorMessage(new UnreadableAnswerError(200), "approve"), /so the sign-in may have been approved\. Signed-in devices shows/],
    [() => cliRequestErrorMessage(new UnreadableAnswerError(200), "deny"), /so the denial may have gone through/],
    [() => signOutErrorMessage(new UnreadableAnswerError(200)), /so this device may have been signed out\. The list shows whether it still is\.$/],
    [() => signOutErrorMessage(new ApiError(404, null)), /^That account record is no longer available/],
  ])("an unreadable answer %#", (text, expected) => {
    expect(text()).toMatch(expected);
  });
});
