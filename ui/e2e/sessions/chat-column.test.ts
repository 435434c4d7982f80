// The built-in agent's chat column, with a stand-in for the desktop app's
// bridge sending a turn's events: it follows the end of the conversation
// while the person stays at it (a turn that ends with a failed step opens
// its steps as it ends, and the answer below them stays in sight; a person
// who scrolled up stays where they are), and it has the room an empty views
// panel doesn't use.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { openChat, policy, reply, result, sendTurn, user, type ChatSession } from "../support/chat";
import { emit } from "../support/providers-bridge";
import { showIn } from "../support/browser";
import { fileWorld, newAccount, signedInPage } from "../support/world";

const world = fileWorld();
const now = Date.now();
const answer = (lines: number) => Array.from({ length: lines }, (_, i) => `Line ${i + 1} about the market’s stalls and opening hours.`).join("\n\n");
// Earlier turns that fill more than the column's height.
const earlier = [0, 1, 2, 3].flatMap((i) => [user(`u${i}`, `Question ${i}`, now + i * 10), reply(`a${i}`, now + i * 10 + 5, [{ type: "text", text: answer(4) }])]);
const reads = ["README.md", "notes.md", "prices.csv", "plan.md", "stalls.md", "hours.md"].map((path, i) => ({ type: "toolCall", id: `k${i}`, name: "read", arguments: { path } }));
const fetchCall = { type: "toolCall", id: "f1", name: "web_fetch", arguments: { url: "https://example.test/pricing" } };
const chat: ChatSession = {
  sessionId: "s000000000002",
  agentId: "a000002",
  name: "Spring",
  snapshot: { entries: [...earlier, user("u9", "Check the pricing page", now + 100)], run: { inputs: ["u9"] } },
  policy: policy([], 1),
};

// How far the bottom of the text holding `words` lies below the bottom of the
// chat's scrolling column, in px (0 or less: in sight).
const belowTheFold = (page: Page, words: string) =>
  page.evaluate((w) => {
    const text = Array.from(document.querySelectorAll("[data-chat-text]")).find((el) => el.textContent?.includes(w));
    const column = text?.closest(".overflow-y-auto");
    if (!text || !column) return Infinity;
    return Math.round(text.getBoundingClientRect().bottom - column.getBoundingClientRect().bottom);
  }, words);

describe("the chat column", () => {
  it("keeps a turn's answer in sight when the turn opens its failed steps as it ends, and leaves a person who scrolled up where they are", async () => {
    const { email, token } = await newAccount(world.api, "f");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Market" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1200, height: 860 });
    await openChat(page, project, chat);
    let seq = 0;
    const send = (events: unknown[]) => sendTurn(page, chat, { kind: "events", gen: 1, seq: ++seq, events });

    // The steps run; the page read fails, and the answer and the turn's end
    // arrive in the same frame as that failure: the turn ends folded and
    // opens its steps a moment later, below where the view stood.
    await send([{ type: "entry_appended", entry: reply("a9", now + 200, [...reads, fetchCall], "toolUse") }]);
    await send(reads.map((call) => ({ type: "entry_appended", entry: result(call.id, "ok", false) })));
    await send([{ type: "entry_appended", entry: { id: "m1", kind: "pellora.event", data: { type: "taint_set", at: now + 250, source: "web_fetch", detail: "https://example.test/pricing", tool: "web_fetch" } } }]);
    await send([{ type: "entry_appended", entry: result("f1", "fetch failed: 404 Not Found", true) }, { type: "entry_appended", entry: reply("a10", now + 300, [{ type: "text", text: "The pricing page is gone." }]) }, { type: "run_end" }]);
    await page.locator('[data-step-row="f1"][data-step-state="fail"]').waitFor();
    await expect.poll(() => belowTheFold(page, "The pricing page is gone.")).toBeLessThanOrEqual(0);

    // Scrolled up, the person reads on while the next turn streams.
    await page.locator(`[data-chat="${chat.agentId}"] .overflow-y-auto`).hover();
    await page.mouse.wheel(0, -400);
    await expect.poll(() => belowTheFold(page, "The pricing page is gone.")).toBeGreaterThan(200);
    const seen = await belowTheFold(page, "The pricing page is gone.");
    await send([{ type: "entry_appended", entry: user("u10", "And the stalls?", now + 400) }, { type: "entry_appended", entry: reply("a11", now + 500, [{ type: "text", text: answer(8) }]) }, { type: "run_end" }]);
    await page.getByText("And the stalls?").waitFor();
    expect(await belowTheFold(page, "The pricing page is gone.")).toBe(seen);
    await page.context().close();
  });

  it("gives an empty views panel's room to the chat until a view comes, and its greeting says what the agent does, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "g");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Market" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1600, height: 860 });
    const empty: ChatSession = { ...chat, sessionId: "s000000000003", name: "Autumn", snapshot: { entries: [], run: null } };
    await openChat(page, project, empty);
    const widths = () =>
      page.evaluate((agent) => {
        const pane = document.querySelector(`[data-chat="${agent}"]`)!.closest("section")!;
        const panel = document.querySelector("[data-session-panel]")!;
        // What the divider and the panel leave the pane.
        const rest = pane.parentElement!.clientWidth - 1 - panel.clientWidth;
        return { pane: pane.clientWidth, panel: panel.clientWidth, rest };
      }, empty.agentId);
    const greeting = page.locator("[data-chat-greeting]");
    for (const [language, words] of [
      ["en", "it reads and writes files there and runs commands"],
      ["vi", "nó đọc và ghi tệp ở đó và chạy lệnh"],
    ] as const) {
      await showIn(page, language);
      await expect.poll(() => greeting.textContent(), { message: language }).toContain(words);
      // The pane follows the body's width a frame after it changes (the
      // sidebar's words in another language).
      await expect
        .poll(async () => {
          const { pane, panel, rest } = await widths();
          return { panel, rest: pane - rest };
        }, { message: language })
        .toEqual({ panel: 420, rest: 0 });
    }
    await emit(page, "session://panel", { sessionId: empty.sessionId, view: { id: "v1", kind: "page", title: "Launch page", url: "about:blank", agentId: empty.agentId, updatedAt: Date.now() } });
    await expect.poll(async () => (await widths()).pane).toBe(620);
    await page.context().close();
  });

  it("gives an empty views panel's room to the chat when an earlier double-click stored 620, and keeps a dragged width", async () => {
    const { email, token } = await newAccount(world.api, "w");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Market" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1600, height: 860 });
    const empty: ChatSession = { ...chat, sessionId: "s000000000004", name: "Winter", snapshot: { entries: [], run: null } };
    const measure = () =>
      page.evaluate((agent) => {
        const pane = document.querySelector(`[data-chat="${agent}"]`)!.closest("section")!;
        const panel = document.querySelector("[data-session-panel]")!;
        return { pane: pane.clientWidth, panel: panel.clientWidth, rest: pane.parentElement!.clientWidth - 1 - panel.clientWidth - pane.clientWidth };
      }, empty.agentId);
    const openWith = async (stored: string) => {
      await page.evaluate((width) => localStorage.setItem("pellora.sessions.termWidth", width), stored);
      await openChat(page, project, empty);
    };
    // The panel keeps its 420 px and the pane has the rest, as with nothing stored.
    await openWith("620");
    await expect.poll(measure).toMatchObject({ panel: 420, rest: 0 });
    await openWith("700");
    await expect.poll(measure).toMatchObject({ pane: 700 });
    await page.context().close();
  });
});
