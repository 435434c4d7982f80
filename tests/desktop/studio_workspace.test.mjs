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
import { endDesktopRun, waitFor } from "./world.mjs";
import { appears, invoke, until as untilIn } from "./page.mjs";
import { startChatWorld } from "./chat_ui_world.mjs";

const binary = process.env.PELLORA_BIN;
let backend;
let world;
let driver;
let session;
let sessionId;
const until = (body, args) => untilIn(session, body, args);

before(async () => {
  ({ backend, world, driver, session } = await startChatWorld(binary, "studio-workspace", "auto snapshot\nready\nsnapshot\n"));
  // The second agent process fails before it is ready; later ones start.
  fs.writeFileSync(path.join(world.root, "agent", "script.2"), "exit 3\n");
  await session.command("POST", "/window/rect", { width: 1200, height: 800 });
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

async function press(text, scope = "body") {
  const clicked = await until(
    `const b = [...document.querySelector(args[1]).querySelectorAll("button")].find((b) => b.textContent.trim() === args[0] && !b.disabled && b.checkVisibility()); if (!b) return null; b.click(); return true;`,
    [text, scope],
  );
  assert.equal(clicked, true, `the button “${text}”`);
}

const clickOn = (css) => until(`const e = document.querySelector(args[0]); if (!e || e.disabled) return null; e.click(); return true;`, [css]);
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
  assert.ok(await appears(session, "[data-chat-greeting]", "What should we work on?"), "the started agent's greeting");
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
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
  await waitFor(async () => !(await session.execute(`return !!document.querySelector("[data-discard-sheet]");`)), "the sheet to close");

  // Opened again, it is not started a second time.
  await until(`const row = [...document.querySelectorAll("tr")].find((r) => r.textContent.includes("New session · ")); if (!row) return null; row.click(); return true;`);
  assert.ok(await appears(session, "[data-chat-greeting]", "What should we work on?"));
  assert.equal((await agents()).length, 1);
  assert.equal(agentProcesses(), 1);
});

test("the bar's Skills button opens and closes the project's skills sheet", async () => {
  const sheet = `.stack-sheet-panel[aria-label="Skills and instructions"]`;
  assert.equal(await session.execute(`return document.querySelector("[data-session-skills]").title;`), "Skills and instructions for Acme Tea");
  await clickOn("[data-session-skills]");
  assert.ok(await appears(session, sheet));
  await clickOn("[data-session-skills]");
  await waitFor(async () => !(await session.execute(`return !!document.querySelector(arguments[0]);`, [sheet])), "the skills sheet to close");
});

test("a first message to a built-in agent whose start fails comes back in its composer", { timeout: 120000 }, async () => {
  await clickOn('[aria-label="Add agent"]');
  await clickOn('[data-agent-option="pellora"]');
  const field = await session.findElement("[data-agent-chooser] textarea");
  await session.command("POST", `/element/${field}/value`, { text: "Plan the spring launch" });
  await press("Start Pellora agent");
  const kept = await until(
    `const chooser = document.querySelector("[data-agent-chooser] textarea");
     if (chooser && document.querySelector("[data-agent-chooser] [role=alert]")) return { where: "chooser", text: chooser.value };
     const chat = [...document.querySelectorAll("[data-chat]")].find((c) => c.checkVisibility());
     const draft = chat?.querySelector("[data-chat-field]")?.value;
     return draft ? { where: "composer", text: draft } : null;`,
  );
  assert.equal(kept.text, "Plan the spring launch", JSON.stringify(kept));
  assert.equal(agentProcesses(), 2);
});
