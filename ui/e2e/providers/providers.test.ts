// The AI providers tab of the account screen. In a plain browser it only
// says where providers are set up; with the desktop bridge (a stand-in that
// answers the providers commands and emits sign-in events) it adds, tests,
// signs in and removes.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { calls, emit, heldCount, installBridge, releaseHeld, setAnswers, type Answer } from "../support/providers-bridge";
import { clippedTexts, insetWithin, lineCount, outsideTheirCard, scrollsSideways } from "../support/fit";
import { showIn } from "../support/browser";

const world = fileWorld();

const row = (id: string, name: string, group: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  mono: name.slice(0, 2).toUpperCase(),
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
const CATALOG = [
  row("codex", "Codex", "local", { proto: "codex", needsKey: false, can: ["agent", "image"], image: "codex" }),
  row("openai", "OpenAI", "popular", { can: ["agent", "image"], image: "openai", later: ["speech"] }),
  row("anthropic", "Anthropic", "popular", { proto: "anthropic" }),
  row("google", "Google AI", "popular", { proto: "gemini" }),
  row("openrouter", "OpenRouter", "popular", { proto: "openrouter" }),
  row("ollama", "Ollama", "local", { proto: "ollama", needsKey: false }),
  row("lmstudio", "LM Studio", "local", { needsKey: false }),
  row("fal", "fal", "media", { proto: "none", can: [], later: ["image", "video"] }),
  row("mistral", "Mistral", "more"),
];
const SIGN_INS = [
  { id: "openai", name: "ChatGPT", mono: "GP", unofficial: false, host: "auth.openai.com" },
  { id: "anthropic", name: "Claude Pro/Max", mono: "CL", unofficial: true, host: "claude.ai" },
  { id: "github-copilot", name: "GitHub Copilot", mono: "GH", unofficial: true, host: "github.com" },
];

const provider = (id: string, kind: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind,
  name,
  baseUrl: null,
  apiStyle: null,
  last4: "a1b2",
  status: "ok",
  addedAt: Date.UTC(2026, 2, 1),
  testedAt: Date.UTC(2026, 2, 2),
  lastError: null,
  can: ["agent"],
  usedFor: [],
  models: [],
  imageModels: [],
  connectsTo: "https://api.example.test/v1",
  ...extra,
});
const state = (providers: unknown[], roles: Record<string, unknown> = {}) => ({ providers, roles, catalog: CATALOG, signIns: SIGN_INS, store: "the system keyring" });
const EMPTY = state([]);

async function signIn(viewport = { width: 1400, height: 900 }): Promise<Page> {
  const { email } = await newAccount(world.api);
  const page = await signedInPage(world, email, viewport);
  await page.locator("#project-nav").getByRole("button", { name: "Account & settings" }).click();
  await page.getByRole("heading", { name: "Account & settings", level: 1 }).waitFor();
  return page;
}

// The providers tab with the bridge in place, answering as given.
async function providersTab(answers: Record<string, Answer[]>, viewport?: { width: number; height: number }): Promise<Page> {
  const page = await signIn(viewport);
  await installBridge(page, {
    providers_list: [{ value: EMPTY }],
    providers_detect: [{ value: { found: [] } }],
    providers_agent_choices: [{ value: { choices: [], signIns: SIGN_INS } }],
    providers_discard_draft: [{ value: null }],
    "plugin:opener|open_url": [{ value: null }],
    ...answers,
  });
  await page.getByRole("tab", { name: "AI providers" }).click();
  return page;
}

const sheet = (page: Page, title: string) => page.getByRole("region", { name: title, exact: true });
const button = (scope: Page | Locator, name: string) => scope.getByRole("button", { name, exact: true });
// The add sheet from the empty state, with its API key list open.
async function apiKeyList(page: Page) {
  await button(page, "Choose…").click();
  const add = sheet(page, "Add an AI provider");
  await add.locator('[data-signin-offer="openai"]').waitFor();
  await button(add, "Use an API key").click();
  await add.locator("#provider-kind").click();
  return add;
}
const argsOf = async (page: Page, name: string) => (await calls(page, name)).map((c) => c.args);

async function until(check: () => Promise<boolean>) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("the condition never held");
}

describe("AI providers", () => {
  it("in a plain browser shows only where providers are set up", async () => {
    const page = await signIn();
    await page.getByRole("tab", { name: "AI providers" }).click();
    await page.getByText("AI providers are set up in the desktop app", { exact: true }).waitFor();
    expect(await page.getByText("Keys stay on the computer that uses them. Open the Pellora desktop app to add one.", { exact: true }).count()).toBe(1);
    expect(await page.getByRole("table").count()).toBe(0);
    expect(await button(page, "Add a provider").count()).toBe(0);
    await page.context().close();
  });

  it("with nothing added offers the first two plan sign-ins, Codex when found, and an API key", async () => {
    const page = await providersTab({ providers_detect: [{ value: { found: ["codex"] } }] });
    await page.getByText("Add the AI providers Pellora can use for you", { exact: true }).waitFor();
    await button(page, "Sign in with ChatGPT").waitFor();
    expect(await page.getByRole("button", { name: /^Sign in with Claude Pro\/Max/ }).count()).toBe(1);
    expect(await button(page, "Sign in with GitHub Copilot").count()).toBe(0);
    expect(await button(page, "More…").count()).toBe(1);
    await page.getByText("The Codex CLI is on this computer.", { exact: true }).waitFor();
    expect(await page.locator("[data-codex-card]").getByRole("button", { name: "Use Codex" }).isEnabled()).toBe(true);
    expect(await page.getByText("From 3 services, or a custom endpoint", { exact: true }).count()).toBe(1);
    expect(await page.getByText(/^Keys are kept in the system keyring on this computer\./).count()).toBe(1);
    expect((await calls(page)).map((c) => c.name).sort()).toEqual(["providers_agent_choices", "providers_detect", "providers_list"]);
    await page.context().close();
  });

  it("marks a kind already added by key in the API key list, while its sign-in doesn't count", async () => {
    const list = state([provider("openai", "openai", "OpenAI"), provider("signin-anthropic", "anthropic", "Claude Pro/Max", { auth: "signin", last4: null })], {
      agent: { provider: "signin-anthropic", model: null, shape: null },
    });
    const page = await providersTab({ providers_list: [{ value: list }], providers_detect: [{ value: { found: ["ollama"] } }] });
    await page.locator('[data-role-row="agent"]').getByText("Claude Pro/Max · Sign in with Claude Pro/Max", { exact: true }).waitFor();
    await button(page, "Add a provider").click();
    const add = sheet(page, "Add an AI provider");
    await add.locator('[data-found-row="ollama"]').waitFor();
    await add.locator('[data-signin-offer="openai"]').waitFor();
    await button(add, "Use an API key").click();
    await add.locator("#provider-kind").click();
    const options = page.getByRole("listbox").getByRole("option");
    const shown = await options.evaluateAll((nodes) => nodes.map((n) => `${n.textContent}${n.getAttribute("aria-disabled") ? " (off)" : ""}`));
    expect(shown).toEqual([
      "OpenAI · added (off)",
      "Anthropic",
      "Google AI",
      "OpenRouter",
      "fal · not yet (off)",
      "Codex",
      "LM Studio",
      "Mistral",
      "Other · a custom endpoint",
    ]);
    await page.context().close();
  });

  it("refuses to add after a failed key test, but adds as not tested when the service was out of reach", async () => {
    const added = state([provider("anthropic", "anthropic", "Anthropic", { status: "untested", testedAt: null })]);
    const page = await providersTab({
      providers_test: [
        { value: { draft: "d1", ok: false, failure: { kind: "key_rejected", message: "Anthropic rejected the key." }, last4: "9xyz" } },
        { value: { draft: "d2", ok: false, failure: { kind: "unreachable", message: "Couldn’t connect." }, last4: "7abc" } },
      ],
      providers_add: [{ value: added }],
    });
    const add = await apiKeyList(page);
    await page.getByRole("option", { name: "Anthropic", exact: true }).click();
    await button(add, "Continue…").click();
    const key = sheet(page, "Add Anthropic");
    await key.getByLabel("API key").fill("  sk-ant-9xyz ");
    await button(key, "Test key").click();
    await key.getByText("Anthropic rejected the key.", { exact: true }).waitFor();
    expect(await key.locator("[data-masked-key]").textContent()).toBe("••••••••••••9xyz");
    expect(await button(key, "Add provider").count()).toBe(0);
    expect(await button(key, "Add as Not tested").count()).toBe(0);

    await button(key, "Change").click();
    await key.getByLabel("API key").fill("sk-ant-7abc");
    await button(key, "Test key").click();
    await key.getByText("Couldn’t reach Anthropic", { exact: true }).waitFor();
    await button(key, "Add as Not tested").click();
    await page.locator('[data-role-row="agent"]').waitFor();
    expect(await page.getByRole("table").getByText("Not tested yet", { exact: true }).count()).toBe(1);

    expect(await argsOf(page, "providers_test")).toEqual([
      { kind: "anthropic", key: "sk-ant-9xyz", baseUrl: null, apiStyle: null },
      { kind: "anthropic", key: "sk-ant-7abc", baseUrl: null, apiStyle: null },
    ]);
    expect(await argsOf(page, "providers_discard_draft")).toEqual([{ draft: "d1" }]);
    expect(await argsOf(page, "providers_add")).toEqual([{ draft: "d2", name: null, roles: ["agent"], models: null }]);
    await page.context().close();
  });

  it("adds a custom endpoint whose server listed no models with the typed ids split on spaces and commas", async () => {
    const page = await providersTab({
      providers_test: [
        { value: { draft: "c1", ok: true, models: [], imageModels: [], last4: null } },
        { value: { draft: "c2", ok: true, models: [], imageModels: [], last4: null } },
      ],
      providers_add: [{ value: state([provider("custom-0a1b2c3d", "custom", "Home server", { baseUrl: "http://localhost:8080/v1", last4: null })]) }],
    });
    const add = await apiKeyList(page);
    await page.getByRole("option", { name: "Other · a custom endpoint", exact: true }).click();
    await button(add, "Continue…").click();
    const custom = sheet(page, "Custom endpoint");
    await custom.getByLabel("Name").fill("Home server");
    await custom.getByLabel("Base URL").fill("http://localhost:8080");
    await button(custom, "Test").click();
    await custom.getByText("The server didn’t list its models; type the IDs to use.", { exact: true }).waitFor();
    // A changed address makes the first test stale.
    await custom.getByLabel("Base URL").fill(" http://localhost:8080/v1 ");
    await custom.getByLabel("Model IDs").waitFor({ state: "detached" });
    await button(custom, "Test").click();
    await custom.getByText("The server didn’t list its models; type the IDs to use.", { exact: true }).waitFor();
    await custom.getByLabel("Model IDs").fill("llama3.1 qwen2,mistral-small,\n  phi4");
    await button(custom, "Add provider").click();
    await page.getByRole("table").getByText("Home server", { exact: true }).waitFor();
    expect((await argsOf(page, "providers_test"))[1]).toEqual({ kind: "custom", key: null, baseUrl: "http://localhost:8080/v1", apiStyle: "chat" });
    expect(await argsOf(page, "providers_discard_draft")).toEqual([{ draft: "c1" }]);
    expect(await argsOf(page, "providers_add")).toEqual([{ draft: "c2", name: "Home server", roles: ["agent"], models: ["llama3.1", "qwen2", "mistral-small", "phi4"] }]);
    await page.context().close();
  });

  it("keeps sign-in events that arrive before the start answers, opens the page, and reloads the list when done", async () => {
    const signedIn = state([provider("signin-openai", "openai", "ChatGPT", { auth: "signin", last4: null })], { agent: { provider: "signin-openai", model: null, shape: null } });
    const page = await providersTab({ providers_signin_start: [{ held: true }] });
    await button(page, "Sign in with ChatGPT").click();
    const flow = sheet(page, "Sign in with ChatGPT");
    await button(flow, "Continue in browser").click();
    await until(async () => (await heldCount(page, "providers_signin_start")) === 1);
    // A cancelled earlier flow's end, then this flow's page, both before the answer.
    await emit(page, "provider://signin", { flow: "f-0", provider: "openai", kind: "error", code: "failed", message: "" });
    await emit(page, "provider://signin", { flow: "f-1", provider: "openai", kind: "open_url", url: "https://auth.example.test/authorize?state=1", code: "WXYZ-1234" });
    expect(await calls(page, "plugin:opener|open_url")).toEqual([]);
    await releaseHeld(page, "providers_signin_start", { value: { flow: "f-1" } });
    await flow.getByText("WXYZ-1234", { exact: true }).waitFor();
    await until(async () => (await calls(page, "plugin:opener|open_url")).length === 1);
    expect(await argsOf(page, "plugin:opener|open_url")).toEqual([{ url: "https://auth.example.test/authorize?state=1" }]);
    expect(await argsOf(page, "providers_signin_start")).toEqual([{ provider: "openai" }]);

    await setAnswers(page, "providers_list", [{ value: signedIn }]);
    await emit(page, "provider://signin", { flow: "f-1", provider: "openai", kind: "done" });
    await page.getByRole("table").getByText("ChatGPT", { exact: true }).waitFor();
    await flow.waitFor({ state: "detached" });
    expect(await calls(page, "providers_signin_cancel")).toEqual([]);
    await page.context().close();
  });

  it("never opens a sign-in page that isn't https or on this computer, says how a failed sign-in ended, and stops a running one when closed", async () => {
    const page = await providersTab({ providers_signin_start: [{ value: { flow: "f-9" } }, { value: { flow: "f-10" } }], providers_signin_cancel: [{ value: null }] });
    await page.getByRole("button", { name: /^Sign in with Claude Pro\/Max/ }).click();
    const flow = sheet(page, "Sign in with Claude Pro/Max");
    await flow.getByText(/isn’t an official way to use Claude Pro\/Max outside Anthropic’s own apps/).waitFor();
    await button(flow, "Continue in browser").click();
    await flow.locator('[data-signin-step="waiting"]').waitFor();
    for (const url of ["http://auth.example.test/login", "javascript:alert(1)", "file:///etc/passwd", "http://127.0.0.1.example.test/"]) {
      await emit(page, "provider://signin", { flow: "f-9", provider: "anthropic", kind: "open_url", url });
    }
    await emit(page, "provider://signin", { flow: "f-9", provider: "anthropic", kind: "open_url", url: "http://127.0.0.1:45123/callback" });
    await until(async () => (await calls(page, "plugin:opener|open_url")).length === 1);
    await emit(page, "provider://signin", { flow: "f-9", provider: "anthropic", kind: "error", code: "timeout", message: "" });
    await flow.getByText(/^The browser didn’t come back to Pellora within 5 minutes/).waitFor();
    expect(await argsOf(page, "plugin:opener|open_url")).toEqual([{ url: "http://127.0.0.1:45123/callback" }]);
    // Only the running attempt is stopped when the sheet closes.
    await button(flow, "Try again").click();
    await flow.locator('[data-signin-step="waiting"]').waitFor();
    await flow.getByRole("button", { name: "Close panel" }).click();
    await flow.waitFor({ state: "detached" });
    await until(async () => (await calls(page, "providers_signin_cancel")).length > 0);
    expect(await argsOf(page, "providers_signin_cancel")).toEqual([{ flow: "f-10" }]);
    await page.context().close();
  });

  it("removes a provider and says which roles it left empty and how many image requests were cancelled", async () => {
    const list = state([provider("openai", "openai", "OpenAI", { can: ["agent", "image"], usedFor: ["agent", "image"], imageModels: ["gpt-image-1"] })], {
      agent: { provider: "openai", model: null, shape: null },
      image: { provider: "openai", model: "gpt-image-1", shape: "1:1" },
    });
    const page = await providersTab({
      providers_list: [{ value: list }],
      providers_remove: [{ value: { cleared: ["agent", "image"], cancelled: 2, list: EMPTY } }],
    });
    await page.locator('[data-role-row="image"]').getByText("gpt-image-1 · 1:1 · 1080×1080 · same account as above", { exact: true }).waitFor();
    await page.getByRole("table").getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Remove…" }).click();
    const remove = sheet(page, "Remove OpenAI?");
    await button(remove, "Remove").click();
    await remove
      .getByText("OpenAI is gone from this computer; Agent work and Image generation has no provider now. 2 image requests were cancelled.", { exact: true })
      .waitFor();
    expect(await argsOf(page, "providers_remove")).toEqual([{ id: "openai" }]);
    await page.getByText("Add the AI providers Pellora can use for you", { exact: true }).waitFor();
    await page.context().close();
  });

  it("shows a row's test running and then its new time, and at 1,200 px keeps every cell's words whole in English and Vietnamese", async () => {
    const yesterday = Date.now() - 86_400_000;
    const openai = provider("openai", "openai", "OpenAI", { can: ["agent", "image"], usedFor: ["agent", "image"], testedAt: yesterday, imageModels: ["gpt-image-1"] });
    const roles = { agent: { provider: "openai", model: null, shape: null }, image: { provider: "openai", model: "gpt-image-1", shape: "1:1" } };
    const others = [
      provider("mistral", "mistral", "Mistral", { status: "untested", testedAt: null }),
      provider("anthropic", "anthropic", "Anthropic", { testedAt: Date.UTC(2025, 11, 15, 9, 0) }),
    ];
    const page = await providersTab(
      {
        providers_list: [{ value: state([openai, ...others], roles) }],
        providers_retest: [{ held: true }],
      },
      { width: 1200, height: 800 },
    );
    const table = page.getByRole("table");
    const row = table.locator("tbody tr").filter({ hasText: "OpenAI" });
    const before = await row.getByText(/^Works · tested /).innerText();
    await row.getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Test again" }).click();
    await row.getByText("Testing…", { exact: true }).waitFor();
    await expect.poll(() => heldCount(page, "providers_retest")).toBe(1);

    const tested = Date.now();
    const time = new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(tested);
    await releaseHeld(page, "providers_retest", { value: { ok: true, failure: null, list: state([{ ...openai, testedAt: tested }, ...others], roles) } });
    await row.getByText(`Works · tested ${time}`, { exact: true }).waitFor();
    expect(`Works · tested ${time}`).not.toBe(before);
    expect(await row.getByText("Testing…").count()).toBe(0);

    for (const language of ["en", "vi"] as const) {
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      const frame = page.locator("[data-table-id='providers.list']");
      expect(await frame.evaluate((el) => el.scrollWidth > el.clientWidth), language).toBe(false);
      expect(await clippedTexts(frame.locator("thead")), language).toEqual([]);
      expect(await clippedTexts(frame.locator("tbody")), language).toEqual([]);
    }
    await page.context().close();
  });

  it("at 1,200 px holds the chips of a row on one line, and beside the role sheet lays itself out by its own width with the tab in view, in English and Vietnamese", async () => {
    const openai = provider("openai", "openai", "OpenAI", { can: ["agent", "image"], usedFor: ["agent", "image"], imageModels: ["gpt-image-1"] });
    const roles = { agent: { provider: "openai", model: "gpt-5", shape: null }, image: { provider: "openai", model: "gpt-image-1", shape: "1:1" } };
    const page = await providersTab({ providers_list: [{ value: state([openai, provider("mistral", "mistral", "Mistral", { status: "untested", testedAt: null })], roles) }] }, { width: 1200, height: 800 });
    const frame = page.locator("[data-table-id='providers.list']");
    const chips = frame.locator("tbody tr").first().locator("td").nth(1).locator("[data-part=badge-label]");
    const image = page.locator('[data-role-row="image"]');
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      await expect.poll(() => chips.count()).toBe(3);
      const tops = await chips.evaluateAll((all) => all.map((chip) => Math.round(chip.getBoundingClientRect().top)));
      expect(new Set(tops).size, language).toBe(1);
      expect(await clippedTexts(frame.locator("tbody")), language).toEqual([]);
    }

    await showIn(page, "en");
    await image.getByRole("button", { name: "Change" }).click();
    await sheet(page, "Image generation").waitFor();
    await page.locator('body[data-sheet-room="wide"]').waitFor();
    const tabs = page.locator("#projects-records [role=tablist]");
    const chosen = tabs.getByRole("tab", { selected: true });
    const detail = image.locator("span").filter({ hasText: "gpt-image-1" }).last();
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      // The page gives way to the sheet; what it holds keeps its words in lines.
      await expect.poll(async () => (await frame.boundingBox())!.width, { message: language }).toBeLessThan(600);
      expect(await lineCount(detail), language).toBeLessThanOrEqual(2);
      expect(await outsideTheirCard(page.locator("[data-role-rows]")), language).toEqual([]);
      expect(await scrollsSideways(frame), language).toBe(false);
      // The chosen tab stands clear of the fade that marks more tabs on a side.
      const clear = async () => {
        const cue = (await tabs.getAttribute("data-cue")) ?? "";
        const { left, right } = await insetWithin(chosen, tabs);
        return left >= (cue.includes("start") ? 36 : 0) && right >= (cue.includes("end") ? 36 : 0);
      };
      await expect.poll(clear, { message: language }).toBe(true);
    }
    await page.context().close();
  });
});

