// End to end through the Studio of the real app, with a provider set up for
// the built-in agent (played by the scripted pellora-agent): a new session
// starts the agent by itself, once; the running agent counts in the list and
// in the discard sheet; the bar's Skills button opens and closes the skills
// sheet; a first message to a built-in agent whose start fails comes back in
// its composer; and a reopened session shows its terminal's saved screen as
// it was and its composer at its height with its placeholder, in light and
// dark, English and Vietnamese. The lists fit a 1,200 px window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { endDesktopRun, waitFor } from "../support/world.mjs";
import { appears, invoke, pressWhenReady, settled, until as untilIn, SHOWN_TERMINAL } from "../support/page.mjs";
import { startChatWorld } from "../support/chat_ui_world.mjs";

const binary = process.env.PELLORA_BIN;
let backend;
let world;
let driver;
let session;
let sessionId;
let ops;
const until = (body, args) => untilIn(session, body, args);

before(async () => {
  ({ backend, world, driver, session, ops } = await startChatWorld(binary, "studio-workspace", "auto snapshot\nready\nsnapshot\n"));
  // The second agent process fails before it is ready; later ones start.
  fs.writeFileSync(path.join(world.root, "agent", "script.2"), "exit 3\n");
  await session.command("POST", "/window/rect", { width: 1200, height: 800 });
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// The enabled, visible button of that text inside `scope`, clicked once the
// sheets stand still and their quiet time is over.
const press = (text, scope = "body") => pressWhenReady(session, text, { scope, visible: true });

const clickOn = (css) => until(`const e = document.querySelector(args[0]); if (!e || e.disabled) return null; e.click(); return true;`, [css]);
// The built-in agent's greeting, once its conversation is open.
const greeted = () => until(`return [...document.querySelectorAll("[data-chat-greeting]")].some((g) => g.checkVisibility() && g.textContent.includes("What should we work on?")) || null;`);
const agentProcesses = () => Number(fs.readFileSync(path.join(world.root, "agent", "count"), "utf8"));
const agents = async () => (await invoke(session, "session_get", { sessionId })).value.agents;

// Whether a table fits its frame: no sideways scrolling, row actions inside.
const tableFits = (tableId) =>
  session.execute(
    `const frame = document.querySelector('[data-table-id="' + arguments[0] + '"]');
     const box = frame.getBoundingClientRect();
     const actions = [...frame.querySelectorAll("tbody td:last-child button")];
     return { scrolls: frame.scrollWidth > frame.clientWidth,
              actions: actions.length > 0 && actions.every((a) => { const r = a.getBoundingClientRect(); return r.left >= box.left && r.right <= box.right; }) };`,
    [tableId],
  );

const openRow = () =>
  until(`const row = [...document.querySelectorAll("tr")].find((r) => r.textContent.includes(args[0])); if (!row) return null; row.click(); return true;`, ["Phiên mới · "]).catch(() => null);

test("a new session starts the built-in agent by itself, once, and it counts as running", { timeout: 120000 }, async () => {
  await press("Acme Tea");
  await press("Studio");
  await press("New session");
  assert.ok(await greeted(), "the started agent's greeting");
  sessionId = await session.execute(`return document.querySelector("[data-session-workspace]").dataset.sessionWorkspace;`);
  assert.deepEqual((await agents()).map((agent) => agent.kind), ["pellora"]);
  assert.equal(agentProcesses(), 1);
  assert.ok(await appears(session, "[data-agent-tab]", "Pellora agent"));

  // Its tooltip in the list and the discard sheet count it.
  await press("Sessions");
  const tip = await until(`return [...document.querySelectorAll("td span[title]")].find((s) => s.title.startsWith("Open now"))?.title ?? null;`);
  assert.equal(tip, "Open now · 1 agent running");
  assert.deepEqual(await tableFits("sessions.list"), { scrolls: false, actions: true });
  await clickOn('[aria-label="Open folder · Rename · Discard…"]');
  await press("Discard…");
  assert.ok(await appears(session, "[data-discard-sheet]", "Stops 1 running agent first."));
  // A sliding sheet takes no click: closed once it stands still.
  await until(
    `const sheet = document.querySelector("[data-discard-sheet]");
     if (!sheet) return true;
     sheet.closest("[data-panel-id]")?.querySelector('button[aria-label="Close panel"]')?.click();
     return null;`,
  );

  // Opened again, it is not started a second time. A click while the
  // closed sheet still slides away is not taken: click until it opens.
  await until(
    `if (document.querySelector("[data-session-workspace]")) return true;
     [...document.querySelectorAll("tr")].find((r) => r.textContent.includes("New session · "))?.click();
     return null;`,
  );
  assert.ok(await greeted());
  assert.equal((await agents()).length, 1);
  assert.equal(agentProcesses(), 1);
});

test("the bar's Skills button opens and closes the project's skills sheet", async () => {
  const sheet = `.stack-sheet-panel[aria-label="Skills and instructions"]`;
  assert.equal(await session.execute(`return document.querySelector("[data-session-skills]").title;`), "Skills and instructions for Acme Tea");
  await clickOn("[data-session-skills]");
  assert.ok(await appears(session, sheet));
  // A sheet that slides in takes no click until it stands still.
  await settled(session);
  await clickOn("[data-session-skills]");
  await waitFor(async () => !(await session.execute(`return !!document.querySelector(arguments[0]);`, [sheet])), "the skills sheet to close");
});

test("a first message to a built-in agent whose start fails comes back in its composer", { timeout: 120000 }, async () => {
  // Clicks wait while a sheet slides away; "Add agent" is asked until the chooser shows.
  await settled(session);
  await until(`if (document.querySelector('[data-agent-option="pellora"]')) return true; document.querySelector('[aria-label="Add agent"]')?.click(); return null;`);
  await clickOn('[data-agent-option="pellora"]');
  await until(`return document.querySelector("[data-agent-chooser] textarea") ? true : null;`);
  const field = await session.findElement("[data-agent-chooser] textarea");
  await session.command("POST", `/element/${field}/value`, { text: "Plan the spring launch" });
  await press("Start Pellora agent");
  // Where the start itself fails, the text stays in the chooser; where the
  // process fails after its start, the message comes back in the composer;
  // and where the process had already ended when the message went, sending
  // it starts the next process, which gets it.
  const kept = await waitFor(async () => {
    const shown = await session.execute(
      `const chooser = document.querySelector("[data-agent-chooser] textarea");
       if (chooser && document.querySelector("[data-agent-chooser] [role=alert]")) return { where: "chooser", text: chooser.value };
       const chat = [...document.querySelectorAll("[data-chat]")].find((c) => c.checkVisibility());
       const draft = chat?.querySelector("[data-chat-field]")?.value;
       return draft ? { where: "composer", text: draft } : null;`,
    );
    if (shown) return shown;
    const prompt = ops().find((line) => line.op === "prompt" && line.text === "Plan the spring launch");
    return prompt ? { where: "next process", text: prompt.text } : null;
  }, "the first message kept or sent", 600);
  assert.equal(kept.text, "Plan the spring launch", JSON.stringify(kept));
});

// The rows the shown terminal draws, without the empty ones at the end.
const terminalRows = () =>
  session.execute(
    `const shown = ${SHOWN_TERMINAL};
     if (!shown) return null;
     const rows = [...shown.querySelectorAll(".xterm-rows > div")].map((r) => r.textContent.trimEnd());
     while (rows.length && !rows[rows.length - 1]) rows.pop();
     return rows;`,
  );

async function typeIntoTerminal(text) {
  await session.execute(`${SHOWN_TERMINAL}.querySelector("textarea").focus();`);
  const keys = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

// Theme and language chosen in the account screen, then back to the Studio;
// `from` is the language the screens speak before.
async function chooseLook(appearance, language, from) {
  const vi = from === "vi";
  await press(vi ? "Tài khoản & cài đặt" : "Account & settings");
  await press(vi ? "Giao diện" : "Appearance");
  await press(appearance === "dark" ? (vi ? "Tối" : "Dark") : vi ? "Sáng" : "Light");
  await press(language === "vi" ? "Tiếng Việt" : "English");
  await until(`return document.documentElement.lang === args[0] || null;`, [language]);
  // The project stays open in the sidebar; the Studio shows its session count.
  const studio = language === "vi" ? "Xưởng làm việc" : "Studio";
  assert.ok(
    await until(`const b = [...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim().startsWith(args[0])); if (!b) return null; b.click(); return true;`, [studio]),
    `the ${studio} section`,
  );
}

// A default name is shown in the interface's language.
const openSession = async () =>
  assert.ok(
    await until(`const row = [...document.querySelectorAll("tr")].find((r) => /New session · |Phiên mới · /.test(r.textContent)); if (!row) return null; row.click(); return true;`),
    "the session's row",
  );

test("a reopened session shows its terminal's saved screen as it was, and its composer, in light and dark, English and Vietnamese", { timeout: 240000 }, async () => {
  // A plain shell that marks its last column, then writes on at a narrower size.
  await clickOn('[aria-label="Add agent"]');
  await clickOn('[data-agent-option="terminal"]');
  await press("Open terminal");
  const terminalId = await until(
    `return ${SHOWN_TERMINAL}?.dataset.terminal.split("/")[1] ?? null;`,
  );
  const sizes = async () => (await invoke(session, "agent_attach", { sessionId, agentId: terminalId })).value.sizes.length;
  await waitFor(async () => (await sizes()) >= 1, "the shell to start");
  await typeIntoTerminal("printf 'a\\e[300Gb\\n'\uE007");
  await waitFor(async () => (await terminalRows())?.some((row) => /^a +b$/.test(row)), "the mark in the last column");
  const wide = await sizes();
  await session.command("POST", "/window/rect", { width: 1000, height: 800 });
  await waitFor(async () => (await sizes()) > wide, "the shell to be told its new size");
  await typeIntoTerminal("echo done-$((6*7))\uE007");
  await waitFor(async () => {
    const rows = await terminalRows();
    const at = rows?.findIndex((row) => row === "done-42") ?? -1;
    return at >= 0 && at < rows.length - 1;
  }, "the command's output and the next prompt");
  const before = await terminalRows();

  await press("Close session");
  const looks = [
    ["light", "en", "Ask the Pellora agent to make something for Acme Tea…"],
    ["dark", "en", "Ask the Pellora agent to make something for Acme Tea…"],
    ["light", "vi", "Nhờ agent Pellora làm gì đó cho Acme Tea…"],
    ["dark", "vi", "Nhờ agent Pellora làm gì đó cho Acme Tea…"],
  ];
  let spoken = "en";
  for (const [appearance, language, placeholder] of looks) {
    if (appearance !== "light" || language !== "en") await chooseLook(appearance, language, spoken);
    spoken = language;
    await openSession();
    // The first tab is the built-in agent's chat.
    const composer = await until(
      `const field = [...document.querySelectorAll("[data-chat] [data-chat-field]")].find((f) => f.checkVisibility());
       return field && field.offsetHeight >= 16 ? { height: field.offsetHeight, placeholder: field.placeholder } : null;`,
    );
    assert.equal(composer.placeholder, placeholder, `${appearance}, ${language}`);
    assert.equal(await session.execute(`return document.documentElement.classList.contains("dark");`), appearance === "dark");

    await clickOn(`[data-agent-tab="${terminalId}"]`);
    // The screen may be drawn at a passing size while the session's layout
    // settles (a wrapped row then wraps elsewhere for a moment): what counts
    // is the screen it settles on.
    let shown = null;
    await waitFor(async () => {
      shown = await terminalRows();
      return JSON.stringify(shown) === JSON.stringify(before);
    }, "the saved screen").catch(() => undefined);
    const saved = (await invoke(session, "agent_attach", { sessionId, agentId: terminalId })).value;
    const columns = await session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-rows > div")?.textContent.length;`);
    assert.deepEqual(shown, before, `${appearance}, ${language}; ${columns} columns; sizes ${JSON.stringify(saved.sizes)}; output ${JSON.stringify(Buffer.from(saved.data, "base64").toString())}`);
    // Its letters sit one to a cell: a widget opened while hidden measures
    // them as zero wide and spaces them a whole cell apart.
    const spacing = await session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-rows")?.style.letterSpacing ?? null;`);
    assert.ok(Math.abs(Number.parseFloat(spacing)) < 1, `${appearance}, ${language}: letters spaced ${spacing}`);
    await press(language === "en" ? "Close session" : "Đóng phiên");
  }
});
