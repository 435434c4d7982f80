// The Studio's sessions table in a real browser with a stand-in for the
// desktop app's bridge answering the session list and the agent scan: one
// tile per kind of agent, and at 1,200 px every header and value whole in
// English and Vietnamese; an open session's bar keeps its whole name.
import { describe, expect, it } from "vitest";
import { callBackend } from "../support/backend";
import { clippedTexts } from "../support/fit";
import { installBridgeAtStart, signedInStore } from "../support/providers-bridge";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { openChat, policy } from "../support/chat";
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
  await installBridgeAtStart(page, {
    ...(await signedInStore(page)),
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

  it("shows default names, plain terminals, the Studio and what the built-in agent does in the interface's language, and a typed name as typed", async () => {
    const { email, token } = await newAccount(world.api, "s");
    await callBackend(world.api, "POST", "/projects", { name: "Tea Co" }, token);
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    const createdAt = Date.now() - 2 * 60 * MIN;
    // The name the app gives a session made at that time, in each language, as this browser writes dates.
    const madeIn = (locale: string, lead: string) =>
      page.evaluate(
        ([at, loc, first]) =>
          `${first}${new Intl.DateTimeFormat(loc, { day: "numeric", month: "short" }).format(at)}, ${new Intl.DateTimeFormat(loc, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at)}`,
        [createdAt, locale, lead] as const,
      );
    const defaults = { en: await madeIn("en-GB", "New session · "), vi: await madeIn("vi-VN", "Phiên mới · ") };
    const typed = "New session · our spring notes";
    const terminal = { id: "a000002", kind: "terminal", name: "Terminal", mono: ">_", cmd: "shell", version: null, status: "shell", running: true, startedAt: Date.now(), exit: null, canResume: false, held: 0, waiting: false };
    const snapshot = { id: "s000000000011", name: defaults.en, projectId: "p", projectName: "Tea Co", dir: "/s", origin: "", viewBase: "", createdAt, lastActiveAt: Date.now(), agents: [terminal], views: [], saved: [], resumable: [], agentAuth: true };
    await installBridgeAtStart(page, {
      ...(await signedInStore(page)),
      sessions_detect: [{ value: { clis: [cli("claude", "Claude Code", "CC", false)], shell: "zsh" } }],
      sessions_list: [
        {
          value: {
            dataDir: "/home/me/.local/share/pellora",
            items: [entry("s000000000011", defaults.en, "open", ["terminal"], { running: 1, createdAt }), entry("s000000000012", typed, "closed", [], { createdAt })],
          },
        },
      ],
      session_open: [{ value: snapshot }],
      session_get: [{ value: snapshot }],
      providers_agent_choices: [{ value: { choices: [{ id: "openai-1", label: "OpenAI", provider: "openai", auth: "key", defaultModel: "gpt-5", models: [{ id: "gpt-5" }] }], signIns: [] } }],
      visibility_state: [{ value: { projectId: "", config: null, folder: null, folderError: null, pending: 0, proposals: [], declined: [], dismissed: [] } }],
    });
    const words = {
      en: { studio: "Studio", terminal: "Terminal", open: "Open", footer: "Runs in Pellora on your AI provider, in this session’s folder. It reads and writes files there and runs commands; whatever its permissions don’t cover asks you first." },
      vi: {
        studio: "Xưởng làm việc",
        terminal: "Cửa sổ lệnh",
        open: "Đang mở",
        footer: "Chạy trong Pellora bằng nhà cung cấp AI của bạn, trong thư mục của phiên này. Nó đọc và ghi tệp ở đó và chạy lệnh; việc gì nằm ngoài quyền của nó sẽ hỏi bạn trước.",
      },
    };
    const nav = page.locator("#project-nav");
    await nav.getByRole("button", { name: "Tea Co" }).click();
    await nav.getByRole("button", { name: /^Studio/ }).click();
    const table = page.locator("[data-table-id='sessions.list']");
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      expect(await nav.getByRole("button", { name: new RegExp(`^${words[language].studio}`) }).count(), language).toBe(1);
      const names = table.locator("tbody tr td:first-child");
      await expect.poll(() => names.allTextContents(), { message: language }).toEqual(expect.arrayContaining([defaults[language], typed]));
      await table.locator("tbody tr").filter({ hasText: defaults[language] }).click();
      const workspace = page.locator("[data-session-workspace]");
      await workspace.waitFor();
      expect(await workspace.locator("[data-session-name]").textContent(), language).toBe(defaults[language]);
      expect(await workspace.locator('[data-agent-tab="a000002"]').textContent(), language).toContain(words[language].terminal);
      expect(await workspace.locator('[data-agent-status="shell"]').textContent(), language).toBe(words[language].open);
      await workspace.getByRole("button").filter({ has: page.locator("svg.lucide-plus") }).first().click();
      await workspace.locator('[data-agent-option="pellora"]').click();
      expect(await workspace.locator("[data-chooser-footer]").textContent(), language).toBe(words[language].footer);
      // Back to the list, the agents left running.
      await workspace.locator("header button").filter({ has: page.locator("svg.lucide-arrow-left") }).click();
      await table.waitFor();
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
      // Any other time is words too ("20 min ago", "20 phút trước"), not figures in the monospace face.
      expect(await row("10:40").locator("td").nth(5).evaluate(face), language).toBe(page_);
    }
    await page.context().close();
  });

  it("at 1,200 px an open session's bar shows its whole name, the saved items' label giving way first, in English and Vietnamese", async () => {
    const { email, token } = await newAccount(world.api, "b");
    const project = (await callBackend(world.api, "POST", "/projects", { name: "Autumn harvest market" }, token)).body as { id: string; name: string };
    const page = await signedInPage(world, email, { width: 1200, height: 800 });
    const saved = [1, 2, 3].map((n) => ({ kind: "asset", title: `Banner ${n}` }));
    await openChat(page, project, { sessionId: "s000000000021", agentId: "a000021", name: "Tidying the spring drafts before the newsletter", snapshot: { entries: [], run: null }, policy: policy([], 1), saved });
    const name = page.locator("[data-session-name]");
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      await expect.poll(() => clippedTexts(name), { message: language }).toEqual([]);
    }
    await page.context().close();
  });
});
