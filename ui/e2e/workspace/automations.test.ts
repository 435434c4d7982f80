// The Automations section in browser mode: automations are made and edited
// in the browser's local storage, the section says they run only in the
// desktop app, and "Run now" is refused there.
import { beforeEach, describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { callBackend } from "../support/backend";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { inputUnlocked, showIn } from "../support/browser";
import { installBridgeAtStart, signedInStore } from "../support/providers-bridge";
import { clippedTexts } from "../support/fit";

const world = fileWorld();
let email = "";
let token = "";

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "au"));
});

// A page at 1,200 px on Acme Tea's Automations, with one automation of the person's made there.
async function withOneAutomation(name: string) {
  await callBackend(world.api, "POST", "/projects", { name: "Acme Tea" }, token);
  const page = await signedInPage(world, email, { width: 1200, height: 800 });
  const nav = page.locator("#project-nav");
  await nav.getByRole("button", { name: "Acme Tea" }).click();
  await nav.getByRole("button", { name: "Automations", exact: true }).click();
  await page.getByRole("button", { name: "New automation", exact: true }).click();
  const editor = page.locator('.stack-sheet-panel[aria-label="New automation"]');
  await editor.getByLabel("Name", { exact: true }).fill(name);
  await editor.getByLabel("Prompt", { exact: true }).fill("Check what is trending.");
  await editor.getByRole("button", { name: "Create automation", exact: true }).click();
  await editor.waitFor({ state: "detached" });
  return page;
}

// The same page with Visibility's two automations beside the person's, as
// its setup stores them (under names of its own, in English), with a done
// run of each when `runs`, on the Automations section again.
async function withTheSystemsAutomations(runs: boolean) {
  const page = await withOneAutomation("Morning trend scan");
  await page.evaluate((withRuns) => {
    const key = Object.keys(localStorage).find((name) => name.startsWith("pellora.automations."))!;
    const file = JSON.parse(localStorage.getItem(key)!);
    const [mine] = file.automations;
    const theirs = ["Visibility audit", "Visibility AI answers"].map((name) => ({ ...mine, id: crypto.randomUUID(), name }));
    file.automations.push(...theirs);
    const at = Date.now() - 3_600_000;
    if (withRuns)
      file.runs = theirs.map((automation, i) => ({
        id: `r${i}`, automationId: automation.id, projectId: automation.projectId, name: automation.name, prompt: automation.prompt, agent: automation.agent, trigger: "schedule",
        scheduledFor: at, late: false, createdAt: at, startedAt: at, endedAt: at + 480_000, outcome: "done", reason: null, note: null, sessionId: `s${i}`, sessionName: "Run", agentId: null,
      }));
    localStorage.setItem(key, JSON.stringify(file));
  }, runs);
  await page.reload();
  const nav = page.locator("#project-nav");
  await nav.getByRole("button", { name: "Acme Tea" }).click();
  await nav.getByRole("button", { name: "Automations", exact: true }).click();
  return page;
}

describe("automations in a browser", () => {
  it("names the system's own automations in the interface's language and the person's as typed", async () => {
    const page = await withTheSystemsAutomations(false);
    const rows = page.locator("[data-table-id='automations.list'] tbody tr");
    for (const [language, names] of [
      ["en", ["Morning trend scan", "Visibility AI answers", "Visibility audit"]],
      ["vi", ["Câu trả lời AI của Hiển thị", "Kiểm tra trang của Hiển thị", "Morning trend scan"]],
    ] as const) {
      await showIn(page, language);
      await expect.poll(async () => (await rows.allTextContents()).flatMap((text) => names.filter((name) => text.includes(name))).sort(), { message: language }).toEqual([...names]);
    }
    await page.context().close();
  });

  it("shows the system's own names whole, in the list, beside its editor and among the runs, and what runs only in the desktop app, at 1,200 and 1,600 px, in English and Vietnamese", async () => {
    const page = await withTheSystemsAutomations(true);
    const list = page.locator("[data-table-id='automations.list']");
    const runs = page.locator("[data-table-id='automations.runs']");
    // The names cut in their cells (the first of each row).
    const cutNames = (table: typeof list) =>
      table.locator("tbody td:first-child").evaluateAll((cells) =>
        cells.flatMap((cell) => [cell, ...Array.from(cell.querySelectorAll<HTMLElement>("*"))].filter((el) => getComputedStyle(el).overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent)),
      );
    const section = page.locator("[data-automations-section]");
    await list.locator("tbody tr").nth(3).waitFor();
    for (const width of [1200, 1600]) {
      await page.setViewportSize({ width, height: 860 });
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        const where = `${language} at ${width}`;
        await expect.poll(() => clippedTexts(list.locator("tbody")), { message: where }).toEqual([]);
        await list.locator("tbody tr").nth(3).click();
        await page.locator(".stack-sheet-panel").waitFor();
        await inputUnlocked(page);
        await expect.poll(() => cutNames(list), { message: `${where} beside the editor` }).toEqual([]);
        await page.keyboard.press("Escape");
        await page.locator(".stack-sheet-panel").waitFor({ state: "detached" });
        await section.getByRole("button", { name: language === "en" ? "Runs" : "Chạy", exact: true }).click();
        await runs.locator("tbody tr").nth(1).waitFor();
        expect(await clippedTexts(runs.locator("tbody")), where).toEqual([]);
        await section.getByRole("button", { name: language === "en" ? "Automations" : "Tự động hóa", exact: true }).click();
      }
    }
    await page.context().close();
  });

  it("are made and edited in local storage, and never run", async () => {
    await callBackend(world.api, "POST", "/projects", { name: "Acme Tea" }, token);
    const page = await signedInPage(world, email);
    const nav = page.locator("#project-nav");
    await nav.getByRole("button", { name: "Acme Tea" }).click();
    await nav.getByRole("button", { name: "Automations", exact: true }).click();
    await page.getByText("Automations run in the desktop app", { exact: true }).waitFor();
    await page.getByText("You can set them up here, but nothing runs in a browser. Open the Pellora desktop app to run them.").waitFor();
    await page.getByText("No automations yet", { exact: true }).waitFor();

    await page.getByRole("button", { name: "New automation", exact: true }).click();
    const editor = page.locator('.stack-sheet-panel[aria-label="New automation"]');
    await editor.getByRole("button", { name: "Create automation", exact: true }).click();
    await editor.getByText("Give the automation a name.").waitFor();
    await editor.getByLabel("Name", { exact: true }).fill("Morning trend scan");
    await editor.getByLabel("Prompt", { exact: true }).fill("Check what is trending and draft three hooks.");
    // Nothing is checked in a browser: the built-in agent is the default.
    await expect(editor.getByRole("combobox", { name: "Agent" }).textContent()).resolves.toContain("Pellora agent");
    await editor.getByRole("button", { name: "Create automation", exact: true }).click();
    await editor.waitFor({ state: "detached" });

    const table = page.getByRole("region", { name: "Automations of Acme Tea" });
    await table.getByText("Morning trend scan").waitFor();
    await table.getByText("Desktop only").waitFor();
    const stored = async () =>
      page.evaluate(() => {
        const key = Object.keys(localStorage).find((name) => name.startsWith("pellora.automations."))!;
        return { key, file: JSON.parse(localStorage.getItem(key)!) };
      });
    const first = await stored();
    expect(first.file).toMatchObject({ v: 1, automations: [{ name: "Morning trend scan", schedule: { kind: "weekdays", hour: 9, minute: 0 }, graceMinutes: 60, agent: { kind: "pellora" } }], runs: [] });

    await table.getByText("Morning trend scan").click();
    const edit = page.locator('.stack-sheet-panel[aria-label="Edit automation"]');
    await edit.getByLabel("Name", { exact: true }).fill("Evening recap");
    await edit.getByRole("button", { name: "Save changes", exact: true }).click();
    await edit.waitFor({ state: "detached" });
    await table.getByText("Evening recap").waitFor();
    const second = await stored();
    expect(second.key).toBe(first.key);
    expect(second.file.automations).toHaveLength(1);
    expect(second.file.automations[0]).toMatchObject({ id: first.file.automations[0].id, name: "Evening recap" });

    await table.getByRole("button", { name: "More for Evening recap" }).click();
    const runNow = page.getByRole("menuitem").filter({ hasText: "Run now" });
    await expect(runNow.isDisabled()).resolves.toBe(true);
    await expect(runNow.textContent()).resolves.toContain("Runs only in the desktop app.");
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Runs", exact: true }).click();
    await page.getByText("No runs yet", { exact: true }).waitFor();
    expect((await stored()).file.runs).toEqual([]);
  });
});

// How a table sits in its frame: whether it scrolls sideways, whether its
// row actions lie inside the frame, and the schedules it shows cut.
async function fit(table: Locator) {
  return table.evaluate((region) => {
    const frame = region.querySelector<HTMLElement>("[data-table-id]")!;
    const box = frame.getBoundingClientRect();
    const inside = (el: Element) => {
      const r = el.getBoundingClientRect();
      return r.left >= box.left && r.right <= box.right;
    };
    const actions = Array.from(frame.querySelectorAll("tbody td:last-child button"));
    const column = Array.from(frame.querySelectorAll("thead th")).findIndex((th) => th.textContent === (document.documentElement.lang === "vi" ? "Lịch" : "Schedule"));
    const cut = (td: HTMLElement) => [td, ...Array.from(td.querySelectorAll<HTMLElement>("*"))].some((el) => getComputedStyle(el).overflowX !== "visible" && el.scrollWidth > el.clientWidth);
    const cutSchedules = column < 0 ? [] : Array.from(frame.querySelectorAll<HTMLElement>(`tbody tr:not(.dt-group) td:nth-child(${column + 1})`)).filter(cut).map((td) => td.textContent);
    return { scrolls: frame.scrollWidth > frame.clientWidth, actions: actions.length > 0 && actions.every(inside), cutSchedules };
  });
}

describe("automations at 1,200 px", () => {
  it("lay their columns out in the room there is, in English and Vietnamese", async () => {
    const page = await withOneAutomation("Morning trend scan for the spring tea launch and its shops");

    // A run of it, as the desktop app keeps them.
    await page.evaluate(() => {
      const key = Object.keys(localStorage).find((name) => name.startsWith("pellora.automations."))!;
      const file = JSON.parse(localStorage.getItem(key)!);
      const automation = file.automations[0];
      // Beside it the longest schedules: a weekday, and once on a day of next year.
      const next = new Date().getFullYear() + 1;
      file.automations.push(
        { ...automation, id: "0194d3a2-0000-7000-8000-00000000e0d1", name: "Monday recap", schedule: { kind: "weekly", day: 1, hour: 9, minute: 0 } },
        { ...automation, id: "0194d3a2-0000-7000-8000-00000000e0d2", name: "Launch day", schedule: { kind: "once", date: `${next}-12-14`, hour: 8, minute: 15 } },
      );
      const at = Date.now() - 3_600_000;
      file.runs = [
        {
          id: "r1",
          automationId: automation.id,
          projectId: automation.projectId,
          name: automation.name,
          prompt: automation.prompt,
          agent: automation.agent,
          trigger: "schedule",
          scheduledFor: at,
          late: false,
          createdAt: at,
          startedAt: at,
          endedAt: at + 95_000,
          outcome: "failed",
          reason: { code: "agent_missing" },
          note: null,
          sessionId: "s1",
          sessionName: "Run",
          agentId: null,
        },
      ];
      localStorage.setItem(key, JSON.stringify(file));
    });
    await page.reload();
    const automations = page.getByRole("region", { name: "Automations of Acme Tea" });
    await automations.getByText("Morning trend scan", { exact: false }).waitFor();

    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      const table = page.locator("[data-table-id='automations.list']").locator("xpath=..");
      await table.locator("tbody tr").filter({ hasText: "Launch day" }).waitFor();
      // Each schedule reads whole, as one phrase.
      expect(await fit(table), language).toEqual({ scrolls: false, actions: true, cutSchedules: [] });
      const section = page.locator("[data-automations-section]");
      await section.getByRole("button", { name: language === "en" ? "Runs" : "Chạy", exact: true }).click();
      const runs = page.locator("[data-table-id='automations.runs']").locator("xpath=..");
      await runs.locator("tbody td:last-child button").waitFor();
      expect(await fit(runs), language).toEqual({ scrolls: false, actions: true, cutSchedules: [] });
      await section.getByRole("button", { name: language === "en" ? "Automations" : "Tự động hóa", exact: true }).click();
    }
  });
});

describe("automations in the desktop app", () => {
  // Visibility's two automations, each with a run that ended done an hour
  // ago; only the audit's run saved what it ran for.
  it("say a Visibility run that saved nothing instead of a green Done, in the lists and its sheet, at 1,200 and 1,600 px, in English and Vietnamese", async () => {
    const made = await callBackend(world.api, "POST", "/projects", { name: "Acme Tea", website: "https://tea.example" }, token);
    const project = made.body as { id: string; name: string };
    const startedAt = Date.now() - 3_600_000;
    const audit = await callBackend(
      world.api,
      "POST",
      `/projects/${project.id}/visibility/snapshots`,
      { kind: "site_audit", mutationId: crypto.randomUUID(), sessionId: "s-audit", auditedAt: new Date(startedAt + 600_000).toISOString(), siteUrl: "https://tea.example", checklistVersion: 1, seoScore: 70, aeoScore: 50, checks: [], findings: [] },
      token,
    );
    expect(audit.status).toBe(201);
    const agent = { kind: "pellora", name: "Pellora agent", mono: "PA" };
    const automation = (id: string, name: string) => ({
      id, projectId: project.id, project: { id: project.id, name: project.name }, name, prompt: "Run it.", agent, schedule: { kind: "weekly", day: 1, hour: 9, minute: 0 },
      sessionMode: "new", reuseSessionId: null, graceMinutes: 720, paused: false, lastSlotAt: Date.now(), createdAt: startedAt, updatedAt: startedAt,
    });
    const automations = [automation("0194d3a2-0000-7000-8000-0000000a0d17", "Visibility audit"), automation("0194d3a2-0000-7000-8000-0000000a0a45", "Visibility AI answers")];
    const runs = automations.map((a, i) => ({
      id: `run-${i}`, automationId: a.id, projectId: project.id, name: a.name, prompt: a.prompt, agent, trigger: "schedule", scheduledFor: startedAt, late: false,
      createdAt: startedAt, startedAt, endedAt: startedAt + 900_000, outcome: "done", reason: null, note: null, sessionId: i === 0 ? "s-audit" : "s-answers", sessionName: a.name, agentId: "agent-1",
    }));
    const config = { v: 1, projectId: project.id, automationId: automations[0]!.id, siteFolder: null, answersAutomationId: automations[1]!.id, assistants: ["claude"] };
    const page = await signedInPage(world, email);
    await installBridgeAtStart(page, {
      ...(await signedInStore(page)),
      "plugin:store|get automations.json": [{ value: { exists: true, value: { v: 1, automations, runs, aliveAt: Date.now() } } }],
      visibility_state: [{ value: { projectId: project.id, config, folder: null, folderError: null, pending: 0, proposals: [], declined: [], dismissed: [] } }],
      visibility_prune_declined: [{ value: null }],
      providers_agent_choices: [{ value: { choices: [{ id: "openai" }], signIns: [] } }],
    });
    const nav = page.locator("#project-nav");
    await nav.getByRole("button", { name: project.name }).click();
    await nav.getByRole("button", { name: "Automations", exact: true }).click();
    const section = page.locator("[data-automations-section]");
    const list = page.locator("[data-table-id='automations.list']");
    const table = page.locator("[data-table-id='automations.runs']");
    const WORDS = {
      en: { runs: "Runs", automations: "Automations", nothing: "Nothing saved", done: "Done", why: "The check didn’t save answers", open: "Open the session to see what happened." },
      vi: { runs: "Chạy", automations: "Tự động hóa", nothing: "Chưa lưu gì", done: "Xong", why: "Lần kiểm tra không lưu câu trả lời", open: "Hãy mở phiên để xem chuyện gì đã xảy ra." },
    };
    for (const width of [1200, 1600]) {
      await page.setViewportSize({ width, height: 860 });
      for (const language of ["en", "vi"] as const) {
        const words = WORDS[language];
        const where = `${language} at ${width}`;
        await showIn(page, language);
        const row = (tableOf: Locator, name: RegExp) => tableOf.locator("tbody tr").filter({ hasText: name });
        // The list's last run, then the runs with their reason line.
        await row(list, /AI answers|Câu trả lời AI/).locator("[data-saved-nothing='answers']").getByText(words.nothing, { exact: true }).waitFor();
        expect(await row(list, /audit|Kiểm tra trang/).locator("[data-outcome='done']").textContent(), where).toBe(words.done);
        await section.getByRole("button", { name: words.runs, exact: true }).click();
        const answersRun = row(table, /AI answers|Câu trả lời AI/);
        await answersRun.getByText(words.why, { exact: true }).waitFor();
        expect(await answersRun.locator("[data-outcome]").textContent(), where).toBe(words.nothing);
        expect(await row(table, /audit|Kiểm tra trang/).locator("[data-outcome]").textContent(), where).toBe(words.done);
        expect(await clippedTexts(answersRun.locator("[data-outcome]")), where).toEqual([]);
        await answersRun.click();
        const sheet = page.locator(".stack-sheet-panel");
        await sheet.getByText(words.why, { exact: true }).waitFor();
        expect(await sheet.textContent(), where).toContain(words.open);
        await page.keyboard.press("Escape");
        await sheet.waitFor({ state: "detached" });
        await section.getByRole("button", { name: words.automations, exact: true }).click();
      }
    }
    await page.context().close();
  });
});
