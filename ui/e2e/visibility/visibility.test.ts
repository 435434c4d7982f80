// The Visibility page in a real browser, signed in to a development backend
// of this file's own that holds the project's saved audits; the desktop
// app's bridge is a stand-in answering the visibility commands: the
// introduction, the browser's notices and disabled actions, tiles, trend and
// grouped findings from seeded audits, a finding's sheet and dismissing a
// suggestion, and setup taken back when linking the automation fails.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { calls, emit, heldCount, installBridge, installBridgeAtStart, releaseHeld, setAnswers, type Answer } from "../support/providers-bridge";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { insetWithin, lineCount, outsideTheirCard } from "../support/fit";
import { inputUnlocked, showIn } from "../support/browser";

const world = fileWorld();
const DAY = 86_400_000;

const project = async (token: string, fields: Record<string, string> = {}) =>
  (await callBackend(world.api, "POST", "/projects", { name: `Tea ${Math.random().toString(36).slice(2, 6)}`, ...fields }, token)).body as { id: string; name: string };

const check = (id: string, result: "pass" | "fail", points: number) => ({ id, score: id.split(".")[0], result, points });
// Saved as the audit agent saves one, on the project owner's account.
const audit = async (token: string, projectId: string, daysAgo: number, seoScore: number, checks: unknown[], findings: unknown[]) => {
  const saved = await callBackend(
    world.api,
    "POST",
    `/projects/${projectId}/visibility/snapshots`,
    {
      kind: "site_audit",
      auditedAt: new Date(Date.now() - daysAgo * DAY).toISOString(),
      siteUrl: "https://tea.example",
      checklistVersion: 1,
      seoScore,
      aeoScore: 40,
      pages: ["https://tea.example/"],
      checks,
      findings,
      mutationId: crypto.randomUUID(),
    },
    token,
  );
  if (saved.status !== 201) throw new Error(`the audit wasn’t saved: ${saved.status} ${saved.bytes}`);
  return (saved.body as { id: string }).id;
};

const finding = (key: string, kind: "check" | "offsite" | "opinion", title: string, impact: string, checkId: string | null = null) => ({
  key,
  kind,
  checkId,
  title,
  impact,
  why: `Why ${title}`,
  change: `Change for ${title}`,
  detail: { url: "https://tea.example/", seen: "<title></title>\n" },
});

// Three weekly audits: the title check fixed since the oldest, two open findings now.
async function seedAudits(token: string, projectId: string) {
  await audit(token, projectId, 14, 62, [check("seo.title", "fail", 8), check("seo.h1", "fail", 4), check("aeo.llmstxt", "fail", 5)], [
    finding("f-title", "check", "Pages have no titles", "high", "seo.title"),
  ]);
  await audit(token, projectId, 7, 66, [check("seo.title", "fail", 8), check("seo.h1", "fail", 4), check("aeo.llmstxt", "fail", 5)], [
    finding("f-title", "check", "Pages have no titles", "high", "seo.title"),
  ]);
  await audit(token, projectId, 0, 74, [check("seo.title", "pass", 8), check("seo.h1", "fail", 4), check("aeo.llmstxt", "fail", 5)], [
    finding("f-h1", "check", "The home page has no main heading", "medium", "seo.h1"),
    finding("f-listing", "offsite", "List the shop in tea directories", "high"),
    finding("f-tone", "opinion", "The about page reads stiffly", "low"),
  ]);
}

// An AI answers check as the answers agent saves one: Claude asked both
// questions, mentioning the product in `mentionedIn` of them.
const Q_OFFICE = { id: "q1aaaaaaa", text: "Which tea is best for an office?" };
const Q_TEAM = { id: "q2bbbbbbb", text: "Is there an affordable tea for a small team?" };
const Q_GREEN = { id: "q3ccccccc", text: "Which tea is greenest?" };
const answersCheck = async (token: string, projectId: string, daysAgo: number, mentionedIn: string[]) => {
  const cells = [Q_OFFICE, Q_TEAM].map((q) => ({
    questionId: q.id,
    assistantId: "claude",
    state: "answered",
    mentioned: mentionedIn.includes(q.id),
    position: mentionedIn.includes(q.id) ? "first" : "none",
    others: ["Leaf Co"],
    sources: [],
    answer: mentionedIn.includes(q.id) ? "Tea Co is a favourite." : "Try Leaf Co.",
    askedAt: new Date(Date.now() - daysAgo * DAY).toISOString(),
  }));
  const saved = await callBackend(
    world.api,
    "POST",
    `/projects/${projectId}/visibility/snapshots`,
    {
      kind: "ai_answers",
      mutationId: crypto.randomUUID(),
      auditedAt: new Date(Date.now() - daysAgo * DAY).toISOString(),
      siteUrl: "https://tea.example",
      matchVersion: 1,
      answered: 2,
      mentioned: mentionedIn.length,
      answers: {
        questions: [Q_OFFICE, Q_TEAM],
        names: ["Tea Co"],
        competitors: ["Leaf Co"],
        site: "tea.example",
        assistants: [{ id: "claude", name: "Claude", state: "asked", credential: "Anthropic key", mode: "web", searched: true, auth: "key" }],
        cells,
        nextSteps: [],
        suggested: [],
      },
    },
    token,
  );
  if (saved.status !== 201) throw new Error(`the check wasn’t saved: ${saved.status} ${saved.bytes}`);
};

const visibilityState = (projectId: string, over: Record<string, unknown> = {}) => ({
  projectId,
  config: null,
  folder: null,
  folderError: null,
  pending: 0,
  proposals: [],
  declined: [],
  dismissed: [],
  ...over,
});

// What the stand-in answers besides the visibility state: the store plug-in
// hands every reader the browser's own sign-in, so requests stay signed in
// (the automations file reads it as holding none).
async function desktopAnswers(page: Page): Promise<Record<string, Answer[]>> {
  const signIn = await page.evaluate(() => JSON.parse(localStorage.getItem("session") ?? "null"));
  return {
    visibility_prune_declined: [{ value: null }],
    visibility_assistants: [{ value: [] }],
    providers_agent_choices: [{ value: { choices: [{ id: "openai" }], signIns: [] } }],
    "plugin:store|load": [{ value: null }],
    "plugin:store|get": [{ value: { exists: true, value: signIn } }],
    "plugin:store|set": [{ value: null }],
    "plugin:store|save": [{ value: null }],
  };
}

async function openVisibility(page: Page, name: string) {
  await page.locator("#project-nav").getByRole("button", { name }).click();
  await page.locator("#project-nav").getByRole("button", { name: "Visibility", exact: true }).click();
  await page.locator("[data-visibility-page]").waitFor();
}

const sheet = (page: Page, title: string) => page.getByRole("region", { name: title, exact: true });

describe("Visibility page", () => {
  it("introduces Visibility in the browser with its notice when nothing is set up", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://www.tea.example" });
    const page = await signedInPage(world, email);
    await openVisibility(page, tea.name);
    await page.getByRole("heading", { name: `See how easily people find ${tea.name}` }).waitFor();
    await page.getByText("Each week an agent on this computer audits tea.example the way", { exact: false }).waitFor();
    await page.getByText("Audits run in the desktop app", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Set up Visibility" }).waitFor();
    await page.context().close();
  });

  it("shows seeded audits: score tiles with their change and trend, grouped findings, and browser-only reading", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token);
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    await openVisibility(page, tea.name);
    const seo = page.getByRole("button", { name: /SEO score/ });
    await seo.locator('[data-part="score-value"]').filter({ hasText: "74" }).waitFor();
    await seo.getByText("+8 since", { exact: false }).waitFor();
    await seo.getByText("1 of 2 checks pass · checklist v1").waitFor();
    expect(await seo.locator("[data-part=line-chart] .recharts-line-dot").count()).toBe(3);

    const run = page.getByRole("button", { name: "Run audit now" });
    expect(await run.isDisabled()).toBe(true);
    expect(await run.locator("xpath=..").getAttribute("title")).toBe("Audits run in the desktop app.");
    expect(await page.getByRole("button", { name: "Audit settings" }).count()).toBe(0);
    await page.getByText("Audits run in the desktop app", { exact: true }).waitFor();

    await page.getByText("Open findings", { exact: true }).waitFor();
    await page.getByText("Off-site suggestions", { exact: true }).waitFor();
    await page.getByText(/^Resolved since /).waitFor();
    const titles = await page.locator('[data-table-id="visibility.findings"] [data-part=title], table tbody tr').allInnerTexts();
    const order = ["The home page has no main heading", "The about page reads stiffly", "List the shop in tea directories", "Pages have no titles"].map((title) =>
      titles.findIndex((text) => text.includes(title)),
    );
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    await page.getByText("An opinion, not a check", { exact: true }).waitFor();
    await page.context().close();
  });

  it("opens a suggestion's sheet and dismisses it through the desktop bridge", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    await installBridge(page, {
      ...(await desktopAnswers(page)),
      visibility_state: [{ value: visibilityState(tea.id, { config: { v: 1, projectId: tea.id, automationId: null, siteFolder: null, answersAutomationId: null, assistants: [] } }) }],
      visibility_dismiss: [{ value: null }],
    });
    await openVisibility(page, tea.name);
    await page.getByText("The weekly audit isn’t set up on this computer", { exact: true }).waitFor();
    await page.getByText("List the shop in tea directories", { exact: true }).click();
    const suggestion = sheet(page, "List the shop in tea directories");
    await suggestion.getByText("A suggestion for you", { exact: true }).waitFor();
    await suggestion.getByText("Why List the shop in tea directories").waitFor();

    await setAnswers(page, "visibility_state", [{ value: visibilityState(tea.id, { dismissed: ["f-listing"] }) }]);
    await suggestion.getByRole("button", { name: "Dismiss suggestion" }).click();
    await page.getByTestId("visibility-notice").filter({ hasText: "Suggestion dismissed" }).waitFor();
    await suggestion.waitFor({ state: "detached" });
    expect((await calls(page, "visibility_dismiss")).map((c) => c.args)).toEqual([{ projectId: tea.id, key: "f-listing" }]);
    expect(await page.getByText("List the shop in tea directories", { exact: true }).count()).toBe(0);
    // The prune of declined fixes ran once for the newest audit.
    expect((await calls(page, "visibility_prune_declined")).length).toBe(1);
    await page.context().close();
  });

  it("puts the first audit's findings in place of No audit yet when its proposal makes the page read the audits again", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    // The state store listens for `visibility://changed` from its first
    // reader on, so the bridge is there from the page's start.
    const page = await signedInPage(world, email);
    const config = { v: 1, projectId: tea.id, automationId: "0194d3a2-0000-7000-8000-00000000a0d1", siteFolder: null, answersAutomationId: null, assistants: [] };
    await installBridgeAtStart(page, {
      ...(await desktopAnswers(page)),
      auth_session_set: [{ value: null }],
      visibility_state: [{ value: visibilityState(tea.id, { config }) }],
    });
    await openVisibility(page, tea.name);
    await page.getByText("No audit yet", { exact: true }).waitFor();

    const snapshotId = await audit(token, tea.id, 0, 62, [check("seo.title", "fail", 8)], [finding("f-title", "check", "Pages have no titles", "high", "seo.title")]);
    const proposal = {
      snapshotId, sessionId: "s1", proposedAt: new Date().toISOString(), siteFolder: null, branch: null, head: null, git: false,
      state: "pending", pending: 1, digest: "d1", sameFolder: true, applied: [],
      changes: [{ id: "c1", file: "index.html", op: "modify", state: "pending", sha256: "s", fits: true, title: "Title", summary: "", why: "", what: "", impact: "high", checkId: "seo.title" }],
    };
    await setAnswers(page, "visibility_state", [{ value: visibilityState(tea.id, { config, pending: 1, proposals: [proposal] }) }]);
    await emit(page, "visibility://changed", { projectId: tea.id });
    await page.getByText("Pages have no titles", { exact: true }).waitFor();
    expect(await page.getByText("No audit yet", { exact: true }).count()).toBe(0);
    await page.getByText("1 proposed change waits for you", { exact: true }).waitFor();
    await page.context().close();
  });

  it("checks the website in setup, keeps it saved, and takes the automation back when linking it fails", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token);
    const page = await signedInPage(world, email);
    await installBridge(page, {
      ...(await desktopAnswers(page)),
      visibility_state: [{ value: visibilityState(tea.id) }],
      visibility_config_set: [{ error: { code: "io", message: "Couldn’t read or write pellora’s Visibility files: disk full" } }],
    });
    await openVisibility(page, tea.name);
    expect(await page.getByText("Audits run in the desktop app", { exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "Set up Visibility" }).click();
    const setup = sheet(page, "Set up Visibility");
    await setup.getByRole("textbox", { name: "Website" }).fill("example");
    await setup.getByRole("checkbox", { name: "Run the first audit now" }).click();
    await setup.getByRole("button", { name: "Turn on weekly audit" }).click();
    await setup.getByText("Enter a web address such as example.com.", { exact: true }).waitFor();

    await setup.getByRole("textbox", { name: "Website" }).fill("ftp://tea.example");
    await setup.getByRole("button", { name: "Turn on weekly audit" }).click();
    await setup.getByText("A web address starts with https://, not ftp:", { exact: false }).waitFor();

    await setup.getByRole("textbox", { name: "Website" }).fill("tea.example");
    await setup.getByRole("button", { name: "Turn on weekly audit" }).click();
    const failed = setup.getByRole("alert").filter({ hasText: "Couldn’t turn on the weekly audit" });
    await failed.getByText("disk full", { exact: false }).waitFor();

    const configSet = (await calls(page, "visibility_config_set")).map((c) => c.args);
    expect(configSet).toHaveLength(1);
    expect(configSet[0]).toMatchObject({ projectId: tea.id, siteFolder: null });
    // The automation was written and then taken back: the last write holds none.
    const writes = (await calls(page, "plugin:store|set")).map((c) => c.args as { path: string; value: { automations: { name: string }[] } }).filter((w) => w.path === "automations.json");
    expect(writes.some((w) => w.value.automations.some((a) => a.name === "Visibility audit"))).toBe(true);
    expect(writes.at(-1)!.value.automations).toEqual([]);
    const saved = (await callBackend(world.api, "GET", `/projects/${tea.id}`, undefined, token)).body as { website: string };
    expect(saved.website).toBe("https://tea.example");
    await page.context().close();
  });
  it("shows the answers settings' schedule and facts, and opens the mention rate from its tile, with each assistant's rate and the answers that flipped, which open their question", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE, Q_TEAM, Q_GREEN], competitors: ["Leaf Co"], names: ["Tea Co"] }, token);
    await answersCheck(token, tea.id, 7, [Q_TEAM.id]);
    await answersCheck(token, tea.id, 0, [Q_OFFICE.id, Q_TEAM.id]);
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    await openVisibility(page, tea.name);
    // The settings sheet says where the schedule lives and what is kept.
    await page.getByRole("button", { name: "Answers settings" }).click();
    const settingsSheet = sheet(page, "AI answers settings");
    const facts = settingsSheet.locator("[data-answers-facts]");
    await facts.waitFor();
    expect(await settingsSheet.locator("[data-answers-schedule]").textContent()).toContain("Set in the desktop app");
    expect(await facts.innerText()).toMatch(/Questions\s+3 · changed .+\s+History\s+2 checks · saved to your account\s+Answers kept\s+Full text, up to 4,000 characters each/);
    // Only the question the latest check didn't ask is marked, without a weekly check here.
    expect(await settingsSheet.locator("[data-question-note]").allTextContents()).toEqual(["Next check"]);
    expect(await settingsSheet.locator(`[data-question="${Q_GREEN.id}"] [data-question-note]`).count()).toBe(1);
    await settingsSheet.getByRole("button", { name: "Cancel" }).click();
    await settingsSheet.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /Mention rate/ }).click();
    const rate = sheet(page, "Mention rate");
    await rate.locator("[data-mention-rate-sheet]").waitFor();
    expect(await rate.textContent()).toContain("100%");
    expect(await rate.textContent()).toContain("2 of 2 this check");
    expect(await rate.locator('[data-rate-assistant="claude"]').textContent()).toContain("2 of 2");
    const flip = rate.getByRole("button", { name: new RegExp(Q_OFFICE.text) });
    expect(await flip.textContent()).toContain("Now named");
    await flip.click();
    await sheet(page, Q_OFFICE.text).locator('[data-question-state="asked"]').waitFor();
    await page.context().close();
  });

  it("sets up AI answers in its own sheet from the introduction, saving the questions and linking the weekly check", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    const claude = { id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key", mode: "web", defaultOn: true };
    await installBridge(page, {
      ...(await desktopAnswers(page)),
      visibility_state: [{ value: visibilityState(tea.id) }],
      visibility_assistants: [{ value: [claude] }],
      visibility_draft: [{ value: { questions: [{ text: "Which tea suits an office?" }, { text: "Is green tea good for focus at work?" }], competitors: ["Leaf Co"] } }],
      visibility_answers_set: [{ value: null }],
    });
    await openVisibility(page, tea.name);
    await page.locator("[data-answers-intro]").getByRole("button", { name: "Set up AI answers" }).click();
    const setup = sheet(page, "Set up AI answers");
    await setup.locator('[data-question-editor="setup"][data-source="drafted"]').waitFor();
    expect(await sheet(page, "Set up Visibility").count()).toBe(0);
    expect(await setup.locator("[data-answers-when]").textContent()).toMatch(/^WhenMondays at 09:30Next check .+ · in /);
    await setup.getByRole("checkbox", { name: "Run the first check now" }).click();
    await setup.locator("[data-answers-turn-on]").click();
    await page.getByText(/^AI answers turned on · first check /).waitFor();

    const saved = (await callBackend(world.api, "GET", `/projects/${tea.id}/visibility/answers/settings`, undefined, token)).body as { version: number; questions: { text: string }[] };
    expect(saved.version).toBe(1);
    expect(saved.questions.map((q) => q.text)).toEqual(["Which tea suits an office?", "Is green tea good for focus at work?"]);
    const writes = (await calls(page, "plugin:store|set")).map((c) => c.args as { path: string; value: { automations: { id: string; name: string }[] } }).filter((w) => w.path === "automations.json");
    const made = writes.at(-1)!.value.automations.find((a) => a.name === "Visibility AI answers");
    expect(made).toBeDefined();
    expect((await calls(page, "visibility_answers_set")).map((c) => c.args)).toEqual([{ projectId: tea.id, answersAutomationId: made!.id, assistants: ["claude"] }]);
    await page.context().close();
  });
  // The first checks start with the press (the sessions they open stand
  // in): the answers check starts once the question is saved, and the page
  // counts it before the check has asked it, after a reload too.
  it("keeps Turn on Visibility in sight at 860 px high, and one press with a question still being typed takes the question, starts the checks after it and counts it, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const claude = { id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key", mode: "web", defaultOn: true };
    const WORDS = {
      en: { setUp: "Set up Visibility", add: "Add a question", question: "Buyer question", turnOn: "Turn on Visibility", done: "Visibility turned on · first audit and AI answers check started", waits: "1 question waits for the first check", now: "Being asked now" },
      vi: { setUp: "Thiết lập Khả năng hiển thị", add: "Thêm câu hỏi", question: "Câu hỏi của người mua", turnOn: "Bật Khả năng hiển thị", done: "Đã bật Khả năng hiển thị · lần kiểm tra trang và câu trả lời AI đầu tiên đã bắt đầu", waits: "1 câu hỏi chờ lần kiểm tra đầu tiên", now: "Đang được hỏi" },
    };
    const session = (id: string) => ({ id, name: id, projectId: "", projectName: "", dir: "/tmp", origin: "", viewBase: "", createdAt: 1, lastActiveAt: 1, agents: [], views: [], saved: [], resumable: [], agentAuth: true });
    for (const width of [1200, 1600]) {
      for (const language of ["en", "vi"] as const) {
        const words = WORDS[language];
        const where = `${language} at ${width}`;
        const tea = await project(token, { website: "https://tea.example" });
        const page = await signedInPage(world, email, { width, height: 860 });
        const answers: Record<string, Answer[]> = {
          ...(await desktopAnswers(page)),
          visibility_state: [{ value: visibilityState(tea.id) }],
          visibility_assistants: [{ value: [claude] }],
          visibility_answers_set: [{ value: null }],
          visibility_config_set: [{ value: null }],
          visibility_asking: [{ value: null }],
          visibility_ask_bounds: [{ value: { damaged: false, left: 3, nextAt: null, nextAtIso: null, perDay: 3, perSession: 3, running: null, sessionWindowMs: 604_800_000, sessions: [], used: 0, windowMs: 86_400_000 } }],
          session_create: [{ held: true }],
          agent_start: [{ value: { id: "agent-1", kind: "pellora", name: "Pellora agent", running: true, waiting: false, status: "working", exit: null } }],
          agent_send: [{ value: null }],
          session_get: [{ value: { ...session("s"), agents: [{ id: "agent-1", kind: "pellora", running: true, waiting: false, status: "working", exit: null }] } }],
        };
        await installBridgeAtStart(page, answers);
        await openVisibility(page, tea.name);
        await showIn(page, language);
        await page.locator("[data-visibility-page]").getByRole("button", { name: words.setUp }).first().click();
        const setup = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-visibility-setup]") });
        await setup.getByRole("button", { name: words.add }).waitFor();
        await inputUnlocked(page);
        const turnOn = setup.getByRole("button", { name: words.turnOn });
        // In sight without scrolling: inside the sheet's own box.
        const button = (await turnOn.boundingBox())!;
        const sheetBox = (await setup.boundingBox())!;
        expect(button.y + button.height, where).toBeLessThanOrEqual(sheetBox.y + sheetBox.height);
        await setup.getByRole("button", { name: words.add }).click();
        await setup.getByRole("textbox", { name: words.question }).fill("Which tea keeps best?");
        await turnOn.click();

        // The audit's session, then the answers check's: by then its question
        // is saved, and the state the setup reads at its end links both.
        const savedQuestions = async () =>
          ((await callBackend(world.api, "GET", `/projects/${tea.id}/visibility/answers/settings`, undefined, token)).body as { questions: { text: string }[] }).questions.map((q) => q.text);
        const linked = async () => {
          const writes = (await calls(page, "plugin:store|set")).map((c) => c.args as { path: string; value: { automations: { id: string; name: string }[] } }).filter((w) => w.path === "automations.json");
          const id = (name: string) => writes.at(-1)!.value.automations.find((a) => a.name === name)!.id;
          return visibilityState(tea.id, { config: { v: 1, projectId: tea.id, automationId: id("Visibility audit"), siteFolder: null, answersAutomationId: id("Visibility AI answers"), assistants: ["claude"] } });
        };
        for (const id of ["s-audit", "s-answers"]) {
          await expect.poll(() => heldCount(page, "session_create"), { message: where }).toBe(1);
          if (id === "s-answers") {
            expect(await savedQuestions(), where).toEqual(["Which tea keeps best?"]);
            await setAnswers(page, "visibility_state", [{ value: await linked() }]);
          }
          await releaseHeld(page, "session_create", { value: session(id) });
        }
        await page.getByText(words.done).waitFor();
        const created = (await calls(page, "session_create")).map((c) => c.args as { name: string });
        expect(created.map((c) => c.name.split(" · ")[0]), where).toEqual(["Visibility audit", "Visibility AI answers"]);

        // Counted on the page before any check, asked by the check running
        // now, and counted again once read afresh.
        const questions = page.locator("[data-buyer-questions]");
        await questions.getByText(words.waits, { exact: true }).waitFor();
        const row = questions.locator("tr").filter({ hasText: "Which tea keeps best?" });
        await row.getByText(words.now, { exact: true }).waitFor();
        if (width === 1200 && language === "en") {
          await installBridgeAtStart(page, { ...answers, visibility_state: [{ value: await linked() }] });
          await openVisibility(page, tea.name);
          await questions.getByText(words.waits, { exact: true }).waitFor();
          await questions.getByText("Which tea keeps best?", { exact: true }).waitFor();
        }
        await page.context().close();
      }
    }
  });

  it("offers a ChatGPT sign-in in the AI answers setup only where this build offers one, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await seedAudits(token, tea.id);
    const WORDS = {
      en: { with: "Add an OpenAI, Anthropic or Google key, or sign in with ChatGPT.", without: "Add an OpenAI, Anthropic or Google key." },
      vi: { with: "Hãy thêm khoá OpenAI, Anthropic hoặc Google, hoặc đăng nhập bằng ChatGPT.", without: "Hãy thêm khoá OpenAI, Anthropic hoặc Google." },
    };
    // A release build's agent has no registration for any sign-in, so none is offered.
    for (const signIns of [[], [{ id: "openai", name: "ChatGPT", mono: "GP", unofficial: false, host: "chatgpt.com" }]]) {
      const page = await signedInPage(world, email, { width: 1200, height: 800 });
      await installBridge(page, {
        ...(await desktopAnswers(page)),
        visibility_state: [{ value: visibilityState(tea.id) }],
        providers_agent_choices: [{ value: { choices: [], signIns } }],
      });
      await openVisibility(page, tea.name);
      await page.locator("[data-answers-intro]").getByRole("button", { name: "Set up AI answers" }).click();
      const setup = page.locator(".stack-sheet-panel").last();
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        const said = setup.getByText(/AI answers asks assistants|Câu trả lời AI hỏi các trợ lý/);
        const words = WORDS[language];
        await expect.poll(() => said.textContent(), { message: `${language} ${signIns.length}` }).toMatch(new RegExp(`${(signIns.length ? words.with : words.without).replace(/[.]/g, "\\.")}$`));
      }
      await page.context().close();
    }
  });

  it("says why a chosen assistant can't be asked, keeps it chosen, and leads to AI providers", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await seedAudits(token, tea.id);
    await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE], competitors: [], names: ["Tea Co"] }, token);
    const page = await signedInPage(world, email);
    const claude = { id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key", mode: "web", defaultOn: true };
    const chatgpt = { id: "chatgpt", name: "ChatGPT", available: false, credential: "ChatGPT sign-in", auth: "signin", mode: "web", reason: "signed_out", defaultOn: true };
    const gemini = { id: "gemini", name: "Gemini", available: false, credential: "", auth: "key", mode: "web", defaultOn: true };
    const config = { v: 1, projectId: tea.id, automationId: null, siteFolder: null, answersAutomationId: null, assistants: ["claude", "chatgpt"] };
    await installBridge(page, {
      ...(await desktopAnswers(page)),
      visibility_state: [{ value: visibilityState(tea.id, { config }) }],
      visibility_assistants: [{ value: [claude, chatgpt, gemini] }],
    });
    await openVisibility(page, tea.name);
    await page.getByRole("button", { name: "Answers settings" }).click();
    const settingsSheet = sheet(page, "AI answers settings");
    const signedOut = settingsSheet.locator('[data-assistant-choice="chatgpt"]');
    await signedOut.waitFor();
    expect(await signedOut.textContent()).toContain("Sign-in expired · stays chosen; asked again once fixed");
    expect(await signedOut.getByRole("checkbox").isChecked()).toBe(true);
    expect(await settingsSheet.locator('[data-assistant-choice="gemini"]').count()).toBe(0);
    expect(await settingsSheet.locator("[data-more-providers]").textContent()).toContain("More assistants come with more providers, such as Perplexity through OpenRouter.");
    await settingsSheet.getByText("Changing the assistants starts a new line in the trend from the next check.", { exact: false }).waitFor();
    await signedOut.getByRole("button", { name: "Sign in" }).click();
    await sheet(page, "AI providers").waitFor();
    await page.context().close();
  });
  it("reloads the AI answers every minute of a running ask on the page's clock, and once more when the ask stops", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE, Q_TEAM], competitors: ["Leaf Co"], names: ["Tea Co"] }, token);
    await answersCheck(token, tea.id, 7, [Q_TEAM.id]);
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    const asking = { askId: "ask0123456789abcdef", assistants: [{ id: "claude", done: 0, total: 2 }], done: 0, projectId: tea.id, sessionId: "s-ask", startedAt: Date.now(), state: "running", total: 2 };
    const config = { v: 1, projectId: tea.id, automationId: null, siteFolder: null, answersAutomationId: null, assistants: ["claude"] };
    // The page's timers run on the test's clock from its first script on.
    await page.clock.install();
    await installBridgeAtStart(page, {
      ...(await desktopAnswers(page)),
      visibility_state: [{ value: visibilityState(tea.id, { config }) }],
      visibility_asking: [{ value: asking }],
      visibility_ask_bounds: [{ value: { damaged: false, left: 9, nextAt: null, nextAtIso: null, perDay: 10, perSession: 3, running: asking, sessionWindowMs: 3_600_000, sessions: [], used: 1, windowMs: 86_400_000 } }],
    });
    const lists = { count: 0 };
    await page.route("**/visibility/snapshots?kind=ai_answers*", (route) => {
      lists.count += 1;
      return route.continue();
    });
    await openVisibility(page, tea.name);
    const tile = page.getByRole("button", { name: /Mention rate/ });
    await tile.getByText("1 of 2 answers", { exact: false }).waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);

    // A check saved meanwhile shows within the minute, with no event.
    await answersCheck(token, tea.id, 0, [Q_OFFICE.id, Q_TEAM.id]);
    const before = lists.count;
    await page.clock.runFor(60_000);
    await tile.getByText("2 of 2 answers", { exact: false }).waitFor();
    expect(lists.count).toBeGreaterThan(before);

    // The ask stops: the answers are read again at once, the clock standing still.
    await answersCheck(token, tea.id, 0, []);
    await emit(page, "visibility://asking", { ...asking, done: 2, state: "done" });
    await tile.getByText("0 of 2 answers", { exact: false }).waitFor();
    await page.context().close();
  });
  it("reloads the AI answers when the answers automation's latest run ends, the page's clock standing still", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE, Q_TEAM], competitors: ["Leaf Co"], names: ["Tea Co"] }, token);
    await answersCheck(token, tea.id, 7, [Q_TEAM.id]);
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    // The answers automation mid-run in its session, as the desktop app keeps it.
    const startedAt = Date.now() - 120_000;
    const agent = { kind: "claude-code", name: "Claude Code", mono: "CC" };
    const automation = {
      id: "0194d3a2-0000-7000-8000-00000000a0e1", projectId: tea.id, project: { id: tea.id, name: tea.name }, name: "Visibility AI answers", prompt: "Ask the buyer questions.",
      agent, schedule: { kind: "weekly", day: 1, hour: 9, minute: 0 }, sessionMode: "new", reuseSessionId: null, graceMinutes: 720, paused: false, lastSlotAt: startedAt, createdAt: startedAt, updatedAt: startedAt,
    };
    const run = {
      id: "0194d3a2-0000-7000-8000-00000000a0e2", automationId: automation.id, projectId: tea.id, name: automation.name, prompt: automation.prompt, agent, trigger: "manual",
      scheduledFor: null, late: false, createdAt: startedAt, startedAt, endedAt: null, outcome: "running", reason: null, note: null, sessionId: "s-answers", sessionName: "Visibility AI answers", agentId: "agent-1",
    };
    const config = { v: 1, projectId: tea.id, automationId: null, siteFolder: null, answersAutomationId: automation.id, assistants: ["claude"] };
    await page.clock.install();
    await installBridgeAtStart(page, {
      ...(await desktopAnswers(page)),
      "plugin:store|get automations.json": [{ value: { exists: true, value: { v: 1, automations: [automation], runs: [run], aliveAt: startedAt } } }],
      session_get: [{ value: { agents: [{ id: "agent-1", running: true, waiting: false, status: "working", exit: null }] } }],
      visibility_state: [{ value: visibilityState(tea.id, { config }) }],
      visibility_asking: [{ value: null }],
    });
    await openVisibility(page, tea.name);
    const tile = page.getByRole("button", { name: /Mention rate/ });
    await tile.getByText("1 of 2 answers", { exact: false }).waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);

    // The run's session closes: its run ends, and the check it saved shows.
    await answersCheck(token, tea.id, 0, [Q_OFFICE.id, Q_TEAM.id]);
    await emit(page, "session://session", { sessionId: "s-answers", reason: "closed" });
    await tile.getByText("2 of 2 answers", { exact: false }).waitFor();
    const ended = (await calls(page, "plugin:store|set")).map((c) => c.args as { path: string; value: { runs: { id: string; endedAt: number | null }[] } }).filter((w) => w.path === "automations.json");
    expect(ended.at(-1)?.value.runs.find((r) => r.id === run.id)?.endedAt).not.toBeNull();
    await page.context().close();
  });
});

// Texts of both languages the tests below read.
const WORDS = {
  en: {
    answersSettings: "Answers settings",
    save: "Save",
    settingsFailed: "Couldn’t save the AI answers settings",
    setUp: "Set up Visibility",
    turnOn: "Turn on weekly audit",
    setupFailed: "Couldn’t turn on the weekly audit",
    unreadable: "The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again.",
    server: "The server could not complete this request. Try again.",
    nextAudit: /^Next audit (.+?) · (in .+)$/,
    firstAudit: /^The first audit runs on (.+), or now with Run audit now\.$/,
    agent: "Pellora agent",
  },
  vi: {
    answersSettings: "Cài đặt câu trả lời",
    save: "Lưu",
    settingsFailed: "Không lưu được cài đặt câu trả lời AI",
    setUp: "Thiết lập Khả năng hiển thị",
    turnOn: "Bật kiểm tra hằng tuần",
    setupFailed: "Không bật được kiểm tra hằng tuần",
    unreadable: "Chưa lưu được: Pellora gửi về một câu trả lời mà ứng dụng này không đọc được. Nội dung bạn nhập vẫn được giữ; hãy thử lại.",
    server: "Máy chủ không hoàn tất được yêu cầu này. Hãy thử lại.",
    nextAudit: /^Lần kiểm tra tới (.+?) · (.+)$/,
    firstAudit: /^Lần kiểm tra đầu tiên chạy vào (.+), hoặc ngay bây giờ với Chạy kiểm tra ngay\.$/,
    agent: "Agent Pellora",
  },
};

describe("Visibility in words, in English and Vietnamese", () => {
  it("a failed save of the AI answers settings says what happened in a sentence, never its code", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE, Q_TEAM, Q_GREEN], competitors: ["Leaf Co"], names: ["Tea Co"] }, token);
    await answersCheck(token, tea.id, 0, [Q_TEAM.id]);
    await seedAudits(token, tea.id);
    const page = await signedInPage(world, email);
    await openVisibility(page, tea.name);
    const path = `/projects/${tea.id}/visibility/answers/settings`;
    for (const language of ["en", "vi"] as const) {
      const words = WORDS[language];
      await showIn(page, language);
      await page.getByRole("button", { name: words.answersSettings, exact: true }).click();
      const settings = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-answers-settings]") });
      await settings.locator("[data-question]").first().waitFor();
      // One question fewer, saved against an answer that isn't the settings, then a bare server failure.
      await settings.locator("[data-question]").first().getByRole("button").last().click();
      const failed = settings.getByRole("alert").filter({ hasText: words.settingsFailed });
      for (const [answer, said] of [[{ status: 200, body: {} }, words.unreadable], [{ status: 500, body: {} }, words.server]] as const) {
        await callBackend(world.api, "POST", "/__control/script", { method: "PUT", path, ...answer }, "");
        await settings.getByRole("button", { name: words.save, exact: true }).click();
        await failed.filter({ hasText: said }).waitFor();
        expect(await failed.textContent(), language).not.toMatch(/unreadable_|api_\d/);
      }
      // Saved for real, the sheet closes.
      await settings.getByRole("button", { name: words.save, exact: true }).click();
      await settings.waitFor({ state: "detached" });
    }
    await page.context().close();
  });

  it("setup says when the next audit runs as a date, and a failed website save in a sentence", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token);
    const page = await signedInPage(world, email);
    await installBridge(page, { ...(await desktopAnswers(page)), visibility_state: [{ value: visibilityState(tea.id) }] });
    await openVisibility(page, tea.name);
    await page.getByRole("button", { name: WORDS.en.setUp }).click();
    const setup = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-setup-next]") });
    await setup.locator("[data-setup-next]").waitFor();
    await setup.getByRole("textbox", { name: "Website" }).fill("tea.example");
    await setup.getByRole("checkbox", { name: "Run the first audit now" }).click();
    for (const language of ["en", "vi"] as const) {
      const words = WORDS[language];
      await showIn(page, language);
      // A date and the distance to it, each once.
      const next = words.nextAudit.exec((await setup.locator("[data-setup-next]").textContent()) ?? "");
      expect(next, language).not.toBeNull();
      expect(await setup.locator("[data-setup-next] b").textContent(), language).toBe(next![1]);
      expect(next![1], language).toContain("09:00");
      expect(next![2], language).not.toMatch(/09:00/);
      // The project answers its save with something that isn't the project.
      await callBackend(world.api, "POST", "/__control/script", { method: "PUT", path: `/projects/${tea.id}`, status: 200, body: {} }, "");
      await setup.getByRole("button", { name: words.turnOn, exact: true }).click();
      const failed = setup.getByRole("alert").filter({ hasText: words.setupFailed });
      await failed.filter({ hasText: words.unreadable }).waitFor();
      expect(await failed.textContent(), language).not.toMatch(/unreadable_|api_\d/);
    }
    await page.context().close();
  });

  it("says when the first audit runs as a date, and names the built-in agent that runs it", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token, { website: "https://tea.example" });
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    const at = Date.now() - DAY;
    const automation = {
      id: "0194d3a2-0000-7000-8000-00000000c0d1", projectId: tea.id, project: { id: tea.id, name: tea.name }, name: "Visibility audit", prompt: "Go.",
      agent: { kind: "pellora", name: "Pellora agent", mono: "PQ" }, schedule: { kind: "weekly", day: new Date(Date.now() + 3 * DAY).getDay(), hour: 9, minute: 0 },
      sessionMode: "new", reuseSessionId: null, graceMinutes: 720, paused: false, lastSlotAt: at, createdAt: at, updatedAt: at,
    };
    const config = { v: 1, projectId: tea.id, automationId: automation.id, siteFolder: "/home/me/tea-site", answersAutomationId: null, assistants: [] };
    await installBridgeAtStart(page, {
      ...(await desktopAnswers(page)),
      auth_session_set: [{ value: null }],
      "plugin:store|get automations.json": [{ value: { exists: true, value: { v: 1, automations: [automation], runs: [], aliveAt: at } } }],
      visibility_state: [{ value: visibilityState(tea.id, { config, folder: { exists: true, git: false, branch: null, head: null } }) }],
      visibility_asking: [{ value: null }],
    });
    await openVisibility(page, tea.name);
    const empty = page.locator("[data-visibility-page] section[aria-labelledby=\"visibility-findings\"]");
    for (const language of ["en", "vi"] as const) {
      const words = WORDS[language];
      await showIn(page, language);
      const first = empty.getByText(words.firstAudit);
      await first.waitFor();
      expect(words.firstAudit.exec((await first.textContent()) ?? "")![1], language).toContain("09:00");
      await page.getByText(words.agent, { exact: true }).first().waitFor();
      expect(await page.locator("[data-visibility-page]").textContent(), language).not.toContain(language === "vi" ? WORDS.en.agent : WORDS.vi.agent);
    }
    await page.context().close();
  });
});

// A project with an audit, an answers check and both weekly automations on
// this computer, their next slots five days ahead, open at 1,200 px.
async function weeklyVisibilityPage() {
  const { email, token } = await newAccount(world.api, "v");
  const tea = await project(token, { website: "https://www.lotus-tea-house.example" });
  await callBackend(world.api, "PUT", `/projects/${tea.id}/visibility/answers/settings`, { version: 0, questions: [Q_OFFICE, Q_TEAM], competitors: ["Leaf Co"], names: ["Tea Co"] }, token);
  await answersCheck(token, tea.id, 1, [Q_TEAM.id]);
  await audit(token, tea.id, 1, 70, [check("seo.title", "fail", 8)], []);
  const page = await signedInPage(world, email, { width: 1200, height: 800 });
  const at = Date.now() - 2 * DAY;
  const weekly = (id: string, name: string) => ({
    id, projectId: tea.id, project: { id: tea.id, name: tea.name }, name, prompt: "Go.", agent: { kind: "claude", name: "Claude Code", mono: "CC" },
    schedule: { kind: "weekly", day: new Date(Date.now() + 5 * DAY).getDay(), hour: 9, minute: 0 }, sessionMode: "new", reuseSessionId: null, graceMinutes: 720, paused: false, lastSlotAt: at, createdAt: at, updatedAt: at,
  });
  const automations = [weekly("0194d3a2-0000-7000-8000-00000000b0d1", "Visibility audit"), weekly("0194d3a2-0000-7000-8000-00000000b0d2", "Visibility AI answers")];
  const config = { v: 1, projectId: tea.id, automationId: automations[0]!.id, siteFolder: null, answersAutomationId: automations[1]!.id, assistants: ["claude"] };
  await installBridgeAtStart(page, {
    ...(await desktopAnswers(page)),
    auth_session_set: [{ value: null }],
    "plugin:store|get automations.json": [{ value: { exists: true, value: { v: 1, automations, runs: [], aliveAt: at } } }],
    visibility_state: [{ value: visibilityState(tea.id, { config }) }],
    visibility_asking: [{ value: null }],
  });
  await openVisibility(page, tea.name);
  return page;
}

// How far the content that holds `marker` stands inside its sheet, at the
// nearer side, in each language.
async function insetsOf(page: Page, marker: string) {
  const content = page.locator(marker);
  const panel = page.locator(".stack-sheet-panel").filter({ has: content });
  const insets: Record<string, number> = {};
  for (const language of ["en", "vi"] as const) {
    await showIn(page, language);
    const { left, right } = await insetWithin(content, panel);
    insets[language] = Math.min(left, right);
  }
  await showIn(page, "en");
  return insets;
}
// Every other sheet keeps 20 px.
const INSET = { en: 20, vi: 20 };

describe("Visibility page at 1,200 px with a sheet open", () => {
  it("reflows its tiles and cards so that no text leaves them, in English and Vietnamese", async () => {
    const page = await weeklyVisibilityPage();
    await page.getByRole("button", { name: /SEO score/ }).click();
    await sheet(page, "SEO score").waitFor();

    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      const audit = page.locator("#visibility-audit + p");
      await audit.filter({ hasText: "tea.example" }).waitFor();
      await page.locator("[data-answers-section] .grid > *").nth(2).waitFor();
      // The page keeps beside the sheet, and its line under "Site audit" reads as a line, not a column.
      expect(await lineCount(audit), language).toBeLessThanOrEqual(2);
      expect(await outsideTheirCard(page.locator("[data-visibility-page] .grid > *")), language).toEqual([]);
    }
    await page.context().close();
  });

  it("keeps the content of Audit settings and of a score inset from the sheet's edges, in English and Vietnamese", async () => {
    const page = await weeklyVisibilityPage();
    await page.getByRole("button", { name: "Audit settings" }).click();
    await sheet(page, "Audit settings").locator("[data-audit-settings]").waitFor();
    expect(await insetsOf(page, "[data-audit-settings]")).toEqual(INSET);
    await sheet(page, "Audit settings").getByRole("button", { name: "Close panel" }).click();
    await inputUnlocked(page);
    await page.getByRole("button", { name: /SEO score/ }).click();
    await sheet(page, "SEO score").locator("[data-score-sheet]").waitFor();
    expect(await insetsOf(page, "[data-score-sheet]")).toEqual(INSET);
    await page.context().close();
  });

  it("keeps the content of Set up Visibility inset from the sheet's edges, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "v");
    const tea = await project(token);
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    await installBridge(page, { ...(await desktopAnswers(page)), visibility_state: [{ value: visibilityState(tea.id) }] });
    await openVisibility(page, tea.name);
    await page.getByRole("button", { name: "Set up Visibility" }).click();
    await sheet(page, "Set up Visibility").locator("[data-visibility-setup-form]").waitFor();
    expect(await insetsOf(page, "[data-visibility-setup-form]")).toEqual(INSET);
    await page.context().close();
  });
});
