// The AI answers sheets in a real browser (gallery.html#visibility-answers):
// a buyer question's answer with the product's names marked, and settings
// saved elsewhere while the person edits, kept with "Keep mine".
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, launch } from "./browser";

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
}

async function open(given: Given): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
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
});
