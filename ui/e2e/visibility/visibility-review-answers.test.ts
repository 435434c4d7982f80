// The AI answers sheets in a real browser (gallery.html#visibility-answers):
// a buyer question's answer with the product's names marked, and settings
// saved elsewhere while the person edits, kept with "Keep mine".
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, launch } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

const Q1 = { id: "q1aaaaaaa", text: "Which tea is best for an office?" };
const Q2 = { id: "q2bbbbbbb", text: "Is there an affordable tea for a small team?" };
const Q3 = { id: "q3ccccccc", text: "Which tea is greenest?" };

const answer = "For offices, ＡｃｍｅＴｅａ is a favourite [1], while Leaf Co suits larger teams. acme.test lists prices.";
const NEWEST = {
  id: "c2",
  auditedAt: "2026-03-09T09:30:00Z",
  matchVersion: 1,
  sessionId: "s2",
  siteUrl: "https://www.acme.test/",
  summary: {
    questionSet: "qs",
    nameSet: "ns",
    assistantSet: "as",
    questions: 2,
    assistants: [
      { id: "claude", state: "asked", mentioned: 1, answered: 2, mode: "web", searched: true, auth: "key" },
      { id: "chatgpt", state: "skipped", mentioned: 0, answered: 0, mode: "web", auth: "key" },
    ],
  },
  answers: {
    questions: [Q1, Q2],
    names: ["AcmeTea"],
    competitors: ["Leaf Co"],
    suggested: [{ name: "Steep", count: 2 }],
    nextSteps: [{ questionId: Q2.id, short: "Publish a price page", full: "Publish a page that compares your prices with Leaf Co." }],
    assistants: [
      { id: "claude", name: "Claude", state: "asked", credential: "Anthropic key", mode: "web", searched: true, auth: "key" },
      { id: "chatgpt", name: "ChatGPT", state: "skipped", reason: "key_rejected", credential: "OpenAI key", mode: "web", auth: "key" },
    ],
    cells: [
      {
        questionId: Q1.id,
        assistantId: "claude",
        state: "answered",
        mentioned: true,
        position: "first",
        others: ["Leaf Co"],
        sources: [{ url: "https://acme.test/pricing/", title: "Acme Tea pricing", own: true }],
        answer,
        answerChars: answer.length,
        askedAt: "2026-03-09T09:31:00Z",
      },
      { questionId: Q2.id, assistantId: "claude", state: "answered", mentioned: false, position: "none", others: [], sources: [], answer: "Try Leaf Co.", answerChars: 12, askedAt: "2026-03-09T09:32:00Z" },
    ],
  },
};
const settings = (version: number, questions: { id: string; text: string }[]) => ({ version, questions, competitors: ["Leaf Co"], names: ["AcmeTea"], updatedAt: "2026-03-09T09:00:00Z" });

interface Given {
  newest: unknown;
  settings: unknown;
  saves: unknown[];
  saved: unknown[];
  choices?: unknown[];
  calls?: { name: string; args: unknown }[];
}

// A stand-in for the native bridge that answers the drafting command from
// the seed and every other command with nothing.
function draftingBridge(seed: { draft: unknown }) {
  const held = window as unknown as Record<string, unknown>;
  const drafts: unknown[] = [];
  held.__drafts = drafts;
  held.__PELLORA_IPC__ = {
    async invoke(name: string, args: Record<string, unknown> = {}) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      if (name === "visibility_draft") {
        drafts.push(args);
        return structuredClone(seed.draft);
      }
      if (name === "providers_agent_choices") return { choices: [{ id: "anthropic" }] };
      if (name === "plugin:store|get") return { exists: false, value: null };
      if (name === "plugin:store|entries") return [];
      return null;
    },
    listen: () => () => {},
  };
}

async function open(given: Given, draft?: unknown): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (draft) await context.addInitScript(draftingBridge, { draft });
  await context.addInitScript((seed) => {
    (window as unknown as { __answersDemo: Given }).__answersDemo = seed;
  }, given);
  const page = await context.newPage();
  await page.goto(baseUrl() + "/gallery.html#visibility-answers");
  await page.getByRole("button", { name: "Open question" }).waitFor();
  return page;
}

const settle = (page: Page) => page.waitForTimeout(320);

describe("AI answers sheets", () => {
  it("shows a question's answers with the product's names marked, others underlined and sources raised", async () => {
    const page = await open({ newest: NEWEST, settings: settings(3, [Q1, Q2]), saves: [], saved: [] });
    await page.getByRole("button", { name: "Open question" }).click();
    const sheet = page.locator('.stack-sheet-panel[aria-label="Buyer question"]');
    await sheet.locator('[data-question-state="asked"]').waitFor();
    await settle(page);
    expect(await sheet.textContent()).toContain("Mentioned by 1 of 1");
    expect(await sheet.textContent()).toContain("First in Claude");
    const claude = sheet.locator('[data-answer-card="claude"]');
    expect(await claude.getAttribute("data-kind")).toBe("first");
    expect(await claude.textContent()).toContain("acme.test/pricing");
    expect(await sheet.locator('[data-answer-card="chatgpt"]').textContent()).toContain("The OpenAI key was rejected on");

    await claude.getByRole("button", { name: "Show the answer" }).click();
    const text = claude.locator("[data-answer-text] p").first();
    expect(await text.locator('[data-piece="self"]').allTextContents()).toEqual(["ＡｃｍｅＴｅａ", "acme.test"]);
    expect(await text.locator('[data-piece="other"]').allTextContents()).toEqual(["Leaf Co"]);
    expect(await text.locator('[data-piece="cite"]').allTextContents()).toEqual(["[1]"]);
    expect(await text.textContent()).toBe(answer);
    await page.context().close();
  });

  it("shows settings saved elsewhere beside the person's edit, and Keep mine saves over that version", async () => {
    const theirs = settings(5, [Q1, Q3]);
    const page = await open({ newest: NEWEST, settings: settings(3, [Q1, Q2]), saves: [{ conflict: theirs }, { settings: settings(6, [Q1]) }], saved: [] });
    await page.getByRole("button", { name: "Answers settings" }).click();
    const sheet = page.locator('.stack-sheet-panel[aria-label="AI answers settings"]');
    await sheet.locator("[data-questions-editor]").waitFor();
    await settle(page);
    expect(await sheet.locator("[data-answers-save]").isDisabled()).toBe(true);
    await sheet.locator(`[data-question="${Q2.id}"]`).getByRole("button", { name: "Remove" }).click();
    await sheet.locator("[data-answers-save]").click();

    const banner = sheet.getByRole("alert").filter({ hasText: "Your questions changed elsewhere" });
    await banner.waitFor();
    expect(await banner.textContent()).toContain(`Questions added: “${Q3.text}”`);
    expect(await banner.textContent()).toContain(`Questions removed: “${Q2.text}”`);
    await banner.getByRole("button", { name: "Keep mine" }).click();
    await sheet.locator("[data-answers-save]").click();
    await expect.poll(() => page.locator("[data-demo-notice]").textContent()).toBe("AI answers settings saved");
    const saved = await page.evaluate(() => (window as unknown as { __answersDemo: Given }).__answersDemo.saved);
    expect(saved).toEqual([
      { version: 3, questions: [Q1], competitors: ["Leaf Co"], names: ["AcmeTea"] },
      { version: 5, questions: [Q1], competitors: ["Leaf Co"], names: ["AcmeTea"] },
    ]);
    await page.context().close();
  });

  it("drafts the questions from the brand context with the first usable assistant and turns the weekly check on", async () => {
    const claude = { id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key", mode: "web", defaultOn: true };
    const gemini = { id: "gemini", name: "Gemini", available: false, credential: "", auth: "key", mode: "web", defaultOn: true };
    const draft = { questions: [{ text: "  Which tea   suits an office? " }, { text: "Tea?" }, { text: "which tea suits an office?" }, { text: "Is green tea good for focus at work?" }], competitors: ["Leaf Co", "Acme Tea"] };
    const page = await open({ newest: NEWEST, settings: settings(3, [Q1]), saves: [], saved: [], choices: [claude, gemini] }, draft);
    await page.getByRole("button", { name: "Set up AI answers" }).click();
    const sheet = page.locator('.stack-sheet-panel[aria-label="Set up AI answers"]');
    await sheet.locator('[data-question-editor="setup"][data-source="drafted"]').waitFor();
    await settle(page);
    expect(await sheet.locator("[data-question]").allTextContents()).toEqual(["Which tea suits an office?RewordRemove", "Is green tea good for focus at work?RewordRemove"]);
    expect(await sheet.textContent()).toContain("Drafted from Acme Tea’s brand context with Claude.");
    expect(await sheet.locator("[data-setup-summary]").textContent()).toBe("2 questions × 1 assistants = 2 answers a week, on your providers");
    const drafts = await page.evaluate(() => (window as unknown as { __drafts: unknown[] }).__drafts);
    expect(drafts).toEqual([{ projectId: "p1", brand: { name: "Acme Tea", website: "https://acme.test", audience: "office managers." }, assistantId: "claude" }]);

    await sheet.locator("[data-answers-turn-on]").click();
    await expect.poll(() => page.locator("[data-demo-notice]").textContent()).toBe("AI answers turned on · first check started");
    const calls = await page.evaluate(() => (window as unknown as { __answersDemo: Given }).__answersDemo.calls ?? []);
    expect(calls.map((call) => call.name)).toEqual(["saveSettings", "createAutomation", "answersSet", "runNow"]);
    expect(calls[0]!.args).toMatchObject({ version: 0, competitors: ["Leaf Co"], names: ["Acme Tea", "acme.test"] });
    expect(calls[1]!.args).toMatchObject({ name: "Visibility AI answers", sessionMode: "new", graceMinutes: 720, schedule: { kind: "weekly", hour: 9, minute: 30 } });
    expect(calls[2]!.args).toEqual({ projectId: "p1", automationId: "a1", assistants: ["claude"] });
    await page.context().close();
  });
});
