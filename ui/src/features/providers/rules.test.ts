import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import {
  apiKeyOptions,
  codexLimitText,
  codexVersion,
  commandErrorMessage,
  howText,
  isOpenableUrl,
  offeredRoles,
  planBadge,
  removedText,
  signedOutText,
  signInErrorText,
  splitModels,
  statusLine,
} from "./rules";
import type { CatalogRow, ProviderRow, ProvidersState } from "./types";

beforeAll(() => i18n.activate("en"));

const catalogRow = (id: string, group: string, extra: Partial<CatalogRow> = {}): CatalogRow => ({
  id,
  name: id.toUpperCase(),
  mono: "XX",
  group,
  proto: "openai",
  how: "API key",
  base: "",
  keyHint: "",
  keyUrl: "",
  needsKey: true,
  can: ["agent"],
  later: [],
  image: null,
  ...extra,
});

const provider = (extra: Partial<ProviderRow>): ProviderRow => ({
  id: "openai",
  kind: "openai",
  name: "OpenAI",
  baseUrl: null,
  last4: "wxyz",
  status: "ok",
  addedAt: Date.UTC(2026, 2, 4, 9, 30),
  testedAt: null,
  lastError: null,
  can: ["agent"],
  usedFor: [],
  models: [],
  imageModels: [],
  connectsTo: "",
  ...extra,
});

const catalog = [catalogRow("openai", "popular"), catalogRow("ollama", "local", { needsKey: false })];

describe("how a provider is reached", () => {
  it.each([
    ["a sign-in", provider({ id: "signin-openai", auth: "signin", name: "ChatGPT", last4: null }), "Sign in with ChatGPT"],
    ["Codex", provider({ id: "codex", kind: "codex", name: "Codex", last4: null }), "ChatGPT account · through the Codex CLI"],
    ["a custom endpoint with a key", provider({ kind: "custom", baseUrl: "http://localhost:8080/v1", last4: "abcd" }), "http://localhost:8080/v1 · ••••abcd"],
    ["a custom endpoint without base or key", provider({ kind: "custom", baseUrl: null, last4: null }), "Custom endpoint"],
    ["a local server", provider({ kind: "ollama", last4: null }), "Running on this computer"],
    ["a key", provider({}), "API key · ••••wxyz"],
  ])("%s", (_, row, text) => expect(howText(row, catalog)).toBe(text));
});

describe("status of a provider", () => {
  const now = Date.UTC(2026, 2, 10, 12, 0);
  it.each([
    ["rejected without an error", provider({ status: "bad" }), /^Key rejected$/, "bad"],
    ["signed out", provider({ status: "bad", lastError: { kind: "signed_out", message: "", at: now } }), /^Signed out · \d\d:\d\d$/, "bad"],
    ["rejected with an error", provider({ status: "bad", lastError: { kind: "key_rejected", message: "", at: now } }), /^Key rejected · \d\d:\d\d$/, "bad"],
    ["limit ahead", provider({ lastError: { kind: "limit_reached", message: "", resetAt: now + 3_600_000 } }), /^Limit reached · resets \d\d:\d\d$/, "bad"],
    ["limit without reset", provider({ lastError: { kind: "limit_reached", message: "" } }), /^Limit reached$/, "bad"],
    ["limit already past", provider({ testedAt: now - 2 * 86_400_000, lastError: { kind: "limit_reached", message: "", resetAt: now - 1 } }), /^Works · tested 8 Mar$/, "ok"],
    // Tested again today: the time shows, so a new test reads differently.
    ["tested today", provider({ testedAt: now - 60_000 }), /^Works · tested \d\d:\d\d$/, "ok"],
    ["a sign-in", provider({ auth: "signin" }), /^Signed in · 4 Mar$/, "ok"],
    ["Codex", provider({ kind: "codex" }), /^Signed in · Codex CLI$/, "ok"],
    ["untested", provider({ status: "untested" }), /^Not tested yet$/, "neutral"],
    ["never tested but working", provider({}), /^Works$/, "ok"],
  ])("%s", (_, row, text, tone) => {
    const line = statusLine(row, now);
    expect(line.text).toMatch(text);
    expect(line.tone).toBe(tone);
  });
});

describe("the API key list", () => {
  const state = (providers: ProviderRow[]): ProvidersState => ({
    providers,
    roles: {},
    catalog: [
      catalogRow("codex", "local", { proto: "codex" }),
      catalogRow("openai", "popular"),
      catalogRow("ollama", "local"),
      catalogRow("fal", "media", { proto: "none" }),
      catalogRow("mistral", "more"),
      catalogRow("anthropic", "popular"),
    ],
    signIns: [],
    store: "the system keyring",
  });

  it("orders popular, media, then local and more as listed, leaves out what was found, and ends with a custom endpoint", () => {
    expect(apiKeyOptions(state([]), ["ollama"]).map((o) => o.value)).toEqual(["openai", "anthropic", "fal", "codex", "mistral", "custom"]);
  });

  it("marks a kind added by key and a service without an adapter; a sign-in of the same service doesn't count", () => {
    const options = apiKeyOptions(state([provider({ id: "openai", kind: "openai" }), provider({ id: "signin-anthropic", kind: "anthropic", auth: "signin" })]), []);
    const byValue = Object.fromEntries(options.map((o) => [o.value, o]));
    expect(byValue.openai).toMatchObject({ label: "OPENAI · added", disabled: true });
    expect(byValue.fal).toMatchObject({ label: "FAL · not yet", disabled: true });
    expect(byValue.anthropic).toMatchObject({ label: "ANTHROPIC", disabled: false });
    expect(byValue.custom).toMatchObject({ label: "Other · a custom endpoint", disabled: false });
  });
});

describe("typed model ids", () => {
  it.each([
    ["llama3 qwen2", ["llama3", "qwen2"]],
    ["a,b, c\n d,,e\t", ["a", "b", "c", "d", "e"]],
    ["  ", []],
  ])("%j", (text, models) => expect(splitModels(text)).toEqual(models));
});

describe("sign-in addresses that may be opened", () => {
  it.each([
    ["https://auth.example.com/authorize?x=1", true],
    ["http://127.0.0.1:1455/auth", true],
    ["http://localhost:8080/", true],
    ["http://[::1]:9000/cb", true],
    ["http://example.com/login", false],
    ["http://127.0.0.1.example.com/", false],
    ["http://localhost@example.com/", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["ftp://example.com", false],
    ["not a url", false],
  ])("%s → %s", (url, open) => expect(isOpenableUrl(url)).toBe(open));
});

describe("sign-in failures", () => {
  it.each([
    ["timeout", "anything", /^The browser didn’t come back to Pellora within 5 minutes/],
    ["expired", "", /^The code expired before it was approved/],
    ["failed", "", /^auth\.example\.com didn’t finish the sign-in\. Nothing was saved\.$/],
    ["failed", "The account has no plan", /^The account has no plan\. Nothing was saved\.$/],
    ["failed", "Denied!", /^Denied! Nothing was saved\.$/],
  ])("%s %j", (code, message, text) => expect(signInErrorText(code, message, "auth.example.com")).toMatch(text));
});

describe("removal and sign-out results", () => {
  it.each([
    [[], 0, "OpenAI is gone from this computer."],
    [["agent"], 0, "OpenAI is gone from this computer; Agent work has no provider now."],
    [["agent", "image"], 1, "OpenAI is gone from this computer; Agent work and Image generation has no provider now. 1 image request was cancelled."],
    [["image"], 3, "OpenAI is gone from this computer; Image generation has no provider now. 3 image requests were cancelled."],
  ])("cleared %j, cancelled %d", (cleared, cancelled, text) => expect(removedText("OpenAI", cleared, cancelled)).toBe(text));

  it("names the roles a sign-out left empty, if any", () => {
    expect(signedOutText("ChatGPT", ["agent"])).toBe("ChatGPT is signed out on this computer; Agent work has no provider now.");
    expect(signedOutText("ChatGPT", [])).toBe("ChatGPT is signed out on this computer.");
  });
});

describe("Codex", () => {
  it.each([
    [{ usedPercent: 41.6, windowMins: 300, resetsAt: null }, "42% of the 5-hour limit used"],
    [{ usedPercent: 7, windowMins: null, resetsAt: null }, "7% of the current limit used"],
  ])("limits %j", (limits, text) => expect(codexLimitText(limits)).toBe(text));

  it("adds the reset time when known", () => {
    expect(codexLimitText({ usedPercent: 10, windowMins: 10080, resetsAt: Date.UTC(2026, 0, 1) })).toMatch(/^10% of the 168-hour limit used · resets at \d\d:\d\d$/);
  });

  it("shows the version without its program name and the plan with a capital", () => {
    expect(codexVersion("codex-cli 0.58.0")).toBe("0.58.0");
    expect(planBadge("plus")).toBe("ChatGPT Plus");
  });
});

describe("roles a catalogue sheet offers", () => {
  const row = catalogRow("openai", "popular", { can: ["agent", "image"] });
  it("offers what the row can do until a test narrows it", () => {
    expect(offeredRoles(row)).toEqual(["agent", "image"]);
    expect(offeredRoles(row, { models: ["gpt-5"], imageModels: [] })).toEqual(["agent"]);
    expect(offeredRoles(row, { models: ["gpt-5"], imageModels: ["gpt-image-1"] })).toEqual(["agent", "image"]);
  });
});

describe("command failures", () => {
  it.each([
    [{ code: "usage", message: "Paste the API key." }, "Paste the API key."],
    ["plain text", "plain text"],
    [{ code: "internal", message: "" }, "Something went wrong on this computer. Try again."],
    [undefined, "Something went wrong on this computer. Try again."],
  ])("%j", (failure, text) => expect(commandErrorMessage(failure)).toBe(text));
});
