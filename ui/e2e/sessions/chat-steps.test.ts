// The built-in agent's chat in a real browser, with a stand-in for the
// desktop app's bridge answering the session and the chat's attach and
// sending its turn events: a shell command that waits for the person says so
// (not "Ran"), the card's answer stays where the card stood (above the
// answer that follows), a command the person didn't allow says it wasn't
// run, in English and Vietnamese.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { openChat as openSession, policy, reply, result, sendTurn, user, type ChatSession } from "../support/chat";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { clippedTexts } from "../support/fit";

const world = fileWorld();
const SESSION = "s000000000001";
const AGENT = "a000001";
// Long enough to be cut where the header kept a name narrow.
const SESSION_NAME = "Tidying the spring drafts before the newsletter";
const now = Date.now();

const call = (id: string, command: string) => ({ type: "toolCall", id, name: "bash", arguments: { command } });
const fetchCall = (id: string, url: string) => ({ type: "toolCall", id, name: "web_fetch", arguments: { url } });
const event = (id: string, data: Record<string, unknown>) => ({ id, kind: "pellora.event", data: { at: now + 3000, ...data } });
const asked = (id: string, callId: string, word: string) => event(id, { type: "approval_asked", callId, kind: "command", title: `Run ${word}?`, command: "", offerAlways: false });
const answered = (id: string, callId: string, answer: string) => event(id, { type: "approval_answered", callId, answer });
// The agent asks to remove old drafts: its card waits.
const opening = [user("u1", "Tidy the drafts", now + 1000), reply("a1", now + 2000, [call("c1", "rm -rf drafts/old")], "toolUse"), asked("q1", "c1", "rm")];
const waiting = { entries: opening, run: { inputs: ["u1"] } };
// Allowed and run; then a second command the person didn't allow; then the answer.
const finished = {
  entries: [
    ...opening,
    answered("q2", "c1", "allow"),
    result("c1", "removed 3 files", false),
    reply("a2", now + 4000, [call("c2", "rm -rf drafts/keep")], "toolUse"),
    asked("q3", "c2", "rm"),
    answered("q4", "c2", "deny"),
    result("c2", "The person declined this call.", true, { ran: false }),
    reply("a3", now + 5000, [{ type: "text", text: "Removed the old drafts." }]),
  ],
  run: null,
};

// The agent reads a page, which marks the conversation, then answers.
const readPage = {
  entries: [
    user("u1", "What does the pricing page say?", now + 1000),
    reply("a1", now + 2000, [fetchCall("f1", "https://example.test/pricing")], "toolUse"),
    event("m1", { type: "taint_set", source: "web_fetch", detail: "https://example.test/pricing", tool: "web_fetch" }),
    result("f1", "Plans start at $9.", false),
    reply("a2", now + 4000, [{ type: "text", text: "Plans start at $9 a month." }]),
  ],
  run: null,
};

// A step row reads its verb, its object and how it stands.
const WORDS = {
  en: {
    waiting: ["Run", "rm -rf drafts/old", "Waiting for you"],
    tabWaiting: "Waiting for you",
    tabWorking: "Working",
    webRead: "Read https://example.test/pricing · publishing now asks you first",
    webMark: "This conversation read the web · publishing asks you first",
    card: "Run rm?",
    ran: ["Ran", "rm -rf drafts/old", "1 line"],
    refused: ["Run", "rm -rf drafts/keep", "Not run"],
    allowed: "You allowed · Run rm",
    denied: "You didn’t allow · Run rm",
    copy: "Copy",
  },
  vi: {
    waiting: ["Chạy", "rm -rf drafts/old", "Đang chờ bạn"],
    tabWaiting: "Đang chờ bạn",
    tabWorking: "Đang làm việc",
    webRead: "Đã đọc https://example.test/pricing · giờ việc đăng bài sẽ hỏi bạn trước",
    webMark: "Cuộc trò chuyện này đã đọc web · việc đăng bài sẽ hỏi bạn trước",
    card: "Chạy rm?",
    ran: ["Đã chạy", "rm -rf drafts/old", "1 dòng"],
    refused: ["Chạy", "rm -rf drafts/keep", "Không chạy"],
    allowed: "Bạn đã cho phép · Chạy rm",
    denied: "Bạn đã không cho phép · Chạy rm",
    copy: "Sao chép",
  },
};

const chat = (snapshot: unknown, pending: string[]): ChatSession => ({ sessionId: SESSION, agentId: AGENT, name: SESSION_NAME, snapshot, policy: policy(pending, 1) });
const openChat = (page: Page, projectName: string, projectId: string) => openSession(page, { name: projectName, id: projectId }, chat(waiting, ["c1"]));
const turn = (page: Page, payload: Record<string, unknown>) => sendTurn(page, { sessionId: SESSION, agentId: AGENT }, payload);

const tabOf = (page: Page) => page.locator(`[data-agent-tab="${AGENT}"]`);
const textOf = async (page: Page, css: string) => ((await page.locator(css).first().textContent()) ?? "").replace(/\s+/g, " ").trim();
const rowOf = (page: Page, callId: string) => page.locator(`[data-step-row="${callId}"] > button > span`).allTextContents();

describe("a chat step that asks first", () => {
  it("says it waits, then what ran and what didn't, with each answer where its card stood, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "c");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Tea Co" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    await openChat(page, project.name, project.id);
    let gen = 1;
    const show = async (state: unknown, pending: string[]) => {
      gen += 1;
      await turn(page, { kind: "policy", policy: policy(pending, gen) });
      await turn(page, { kind: "snapshot", gen, seq: 0, snapshot: state });
    };

    for (const language of ["en", "vi"] as const) {
      const words = WORDS[language];
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      await show(waiting, ["c1"]);
      await page.locator('[data-step-row="c1"][data-step-state="wait"]').waitFor();
      expect(await rowOf(page, "c1"), language).toEqual(words.waiting);
      // The agent is busy, but it is the person who is awaited: its tab says so and doesn't turn.
      await expect.poll(() => tabOf(page).locator(".sr-only").textContent(), { message: language }).toBe(words.tabWaiting);
      expect(await tabOf(page).locator(".animate-spin").count(), language).toBe(0);
      expect(await textOf(page, '[data-approval-card="c1"] > div'), language).toBe(words.card);

      await show(finished, []);
      await page.locator('[data-turn-end="done"]').waitFor();
      await expect.poll(() => tabOf(page).locator(".sr-only").textContent(), { message: language }).toBe(words.tabWorking);
      // Folded, the turn keeps what the person decided in sight, above the answer.
      const lines = page.locator("[data-approval-line]");
      await expect.poll(() => lines.allTextContents(), { message: language }).toEqual([expect.stringContaining(words.allowed), expect.stringContaining(words.denied)]);
      const before = await page.evaluate(() => {
        const line = document.querySelector('[data-approval-line="c2"]')!;
        const answer = Array.from(document.querySelectorAll("[data-chat-text]")).find((el) => el.textContent?.includes("Removed the old drafts."))!;
        return !!(line.compareDocumentPosition(answer) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
      expect(before, language).toBe(true);
      // Opened, each step says what became of it, its answer under it.
      const toggle = page.locator('[data-turn-end="done"] > button[aria-expanded]');
      if ((await toggle.getAttribute("aria-expanded")) === "false") await toggle.click();
      await page.locator('[data-step-row="c2"]').waitFor();
      expect(await rowOf(page, "c1"), language).toEqual(words.ran);
      expect(await rowOf(page, "c2"), language).toEqual(words.refused);
      expect(await textOf(page, '[data-step-row="c1"] [data-approval-line]'), language).toContain(words.allowed);
      expect(await textOf(page, '[data-step-row="c2"] [data-approval-line]'), language).toContain(words.denied);
      expect(await page.locator('[data-turn-end="done"] button').filter({ hasText: words.copy }).count(), language).toBe(1);
    }
    await page.context().close();
  });

  it("says where the web came in, at the step that read it and above the answer, and the composer's mark keeps to one line, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "c");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Tea Co" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    await openChat(page, project.name, project.id);
    await turn(page, { kind: "policy", policy: policy([], 5, { source: "web_fetch", detail: "https://example.test/pricing" }) });
    await turn(page, { kind: "snapshot", gen: 5, seq: 0, snapshot: readPage });
    for (const language of ["en", "vi"] as const) {
      const words = WORDS[language];
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      await page.locator('[data-turn-end="done"]').waitFor();
      const line = page.locator("[data-step-web-read]");
      await expect.poll(() => line.allTextContents(), { message: language }).toEqual([words.webRead]);
      const above = await page.evaluate(() => {
        const read = document.querySelector("[data-step-web-read]")!;
        const answer = Array.from(document.querySelectorAll("[data-chat-text]")).find((el) => el.textContent?.includes("Plans start at $9 a month."))!;
        return !!(read.compareDocumentPosition(answer) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
      expect(above, language).toBe(true);
      // The mark is one line of its own words, not a column squeezed beside the menus.
      const mark = page.locator("[data-chat-web-mark]");
      await expect.poll(() => mark.textContent(), { message: language }).toContain(words.webMark);
      const height = await mark.evaluate((el) => el.getBoundingClientRect().height);
      const lineHeight = await mark.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight) || 16);
      expect(height, language).toBeLessThan(lineHeight * 2);
      // The header has the room for the session's whole name, and the agent's tab for its own.
      expect(await clippedTexts(page.locator("[data-session-name]")), language).toEqual([]);
      expect(await clippedTexts(tabOf(page)), language).toEqual([]);
    }
    await page.context().close();
  });
});
