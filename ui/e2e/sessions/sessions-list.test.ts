// The Studio's sessions table in a real browser with a stand-in for the
// desktop app's bridge answering the session list and the agent scan: one
// tile per kind of agent, and at 1,200 px every header and value whole in
// English and Vietnamese.
import { describe, expect, it } from "vitest";
import { callBackend } from "../support/backend";
import { clippedTexts } from "../support/fit";
import { installBridgeAtStart } from "../support/providers-bridge";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { showIn } from "../support/browser";

const world = fileWorld();
const MIN = 60_000;

const cli = (id: string, name: string, mono: string, found: boolean) => ({ id, name, cmd: id, mono, found, path: found ? `/usr/bin/${id}` : null, version: found ? "1.0.0" : null, install: null });
const entry = (id: string, name: string, state: string, agents: string[], extra: Record<string, unknown> = {}) => ({
  id, name, state, agents, running: 0, waiting: 0, views: 0, saved: 0, createdAt: Date.now() - 60 * MIN, lastActiveAt: Date.now() - 5 * MIN, ...extra,
});

// The Studio of a new project at 1,200 px, its list answered by the stand-in.
async function studioWith(items: unknown[]) {
  const { email, token } = await newAccount(world.api, "s");
  await callBackend(world.api, "POST", "/projects", { name: "Tea Co" }, token);
  const page = await signedInPage(world, email, { width: 1200, height: 800 });
  const signIn = await page.evaluate(() => JSON.parse(localStorage.getItem("session") ?? "null"));
  await installBridgeAtStart(page, {
    "plugin:store|load": [{ value: null }],
    "plugin:store|get": [{ value: { exists: true, value: signIn } }],
    "plugin:store|set": [{ value: null }],
    "plugin:store|save": [{ value: null }],
    auth_session_set: [{ value: null }],
    sessions_detect: [{ value: { clis: [cli("claude", "Claude Code", "CC", true), cli("codex", "Codex", "CX", false)], shell: "zsh" } }],
    sessions_list: [{ value: { dataDir: "/home/me/.local/share/pellora", items } }],
    visibility_state: [{ value: { projectId: "", config: null, folder: null, folderError: null, pending: 0, proposals: [], declined: [], dismissed: [] } }],
  });
  await page.locator("#project-nav").getByRole("button", { name: "Tea Co" }).click();
  await page.locator("#project-nav").getByRole("button", { name: /^Studio/ }).click();
  const table = page.locator("[data-table-id='sessions.list']");
  return { page, table, row: (name: string) => table.locator("tbody tr").filter({ hasText: name }) };
}

describe("the sessions table", () => {
  it("shows one tile per kind of agent and, at 1,200 px, every header and value whole in English and Vietnamese", async () => {
    const { page, table, row } = await studioWith([
      entry("s000000000001", "Launch plan", "open", ["claude", "claude", "pellora", "terminal"], { running: 2, waiting: 1, views: 12, saved: 3 }),
      entry("s000000000002", "Spring copy", "quit", ["codex", "terminal"], { lastActiveAt: Date.now() - 3 * 60 * MIN }),
      entry("s000000000003", "Old notes", "closed", [], { lastActiveAt: Date.now() - 40 * MIN }),
    ]);
    await row("Launch plan").waitFor();

    const tiles = (name: string) => row(name).getByRole("img").evaluateAll((all) => all.map((tile) => [tile.getAttribute("aria-label"), tile.textContent]));
    expect(await tiles("Launch plan")).toEqual([
      ["Claude Code", "CC"],
      ["Pellora agent", "PQ"],
      ["Terminal", ""],
    ]);
    expect(await tiles("Spring copy")).toEqual([
      ["Codex", "CX"],
      ["Terminal", ""],
    ]);

    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      expect(await table.evaluate((frame) => frame.scrollWidth > frame.clientWidth), language).toBe(false);
      expect(await clippedTexts(table.locator("thead")), language).toEqual([]);
      expect(await clippedTexts(table.locator("tbody")), language).toEqual([]);
    }
    await page.context().close();
  });

  it("at 1,200 px keeps two default names of one day apart and sets its words in the interface's face, in English and Vietnamese", async () => {
    const { page, table, row } = await studioWith([
      entry("s000000000011", "New session · 14 Dec, 09:05", "open", ["claude"], { lastActiveAt: Date.now() - 5_000 }),
      entry("s000000000012", "New session · 14 Dec, 10:40", "closed", ["codex"], { lastActiveAt: Date.now() - 20 * MIN }),
    ]);
    const names = table.locator("tbody td:first-child");
    await expect.poll(() => names.count()).toBe(2);
    const face = (el: Element) => getComputedStyle(el).fontFamily;
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      // Whether each name's time shows whole: drawn inside every box around it that clips.
      const timesShown = await names.evaluateAll((cells) =>
        cells.map((cell) => {
          const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
          while (walker.nextNode()) {
            const text = walker.currentNode as Text;
            const at = text.data.search(/\d\d:\d\d$/);
            if (at < 0) continue;
            const range = document.createRange();
            range.setStart(text, at);
            range.setEnd(text, text.data.length);
            const time = range.getBoundingClientRect();
            for (let box = text.parentElement; box && box !== cell.parentElement; box = box.parentElement)
              if (getComputedStyle(box).overflowX !== "visible" && time.right > box.getBoundingClientRect().right + 0.5) return null;
            return text.data.slice(at);
          }
          return null;
        }),
      );
      expect(timesShown, language).toEqual(["09:05", "10:40"]);
      // "Nothing saved" and "just now" are words: the sans face, as the page's text.
      const page_ = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      expect(await row("09:05").locator("td").nth(4).locator("span").evaluate(face), language).toBe(page_);
      expect(await row("09:05").locator("td").nth(5).locator("span").evaluate(face), language).toBe(page_);
    }
    await page.context().close();
  });
});
