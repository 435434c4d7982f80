// End to end through the real app with the development backend and a fake
// `claude` on the login PATH: slots passed while the app was closed (one
// started late, one skipped, with the shell's notice), an automation made in
// the section and run at once, and a run left behind by a killed app, ended
// at the next start with nothing started again; then a once automation of
// the built-in agent (the scripted pellora-agent) runs its slot to Done and
// pauses itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, backendApi, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressWhenReady, settled, type, until } from "../support/page.mjs";
import { scriptedAgent } from "../support/chat_ui_world.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "mai@example.test";
const PASSWORD = "correct horse battery";
const here = path.dirname(new URL(import.meta.url).pathname);
const fakeAgent = path.join(here, "..", "..", "..", "testing", "bin", "fake-agent");
const loginShell = path.join(here, "..", "..", "..", "testing", "bin", "fake-login-shell");
const MINUTE = 60_000;
let backend;
let world;
let driver;
let session;
let userId;
let project;
let agentLog;
let builtIn;

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);
const file = () => path.join(world.env.PELLORA_DATA_DIR, "automations.json");
const stored = () => (fs.existsSync(file()) ? JSON.parse(fs.readFileSync(file(), "utf8"))[userId] : undefined);
const runNamed = (name) => stored()?.runs.find((run) => run.name === name);
const clock = (at) => `${String(new Date(at).getHours()).padStart(2, "0")}:${String(new Date(at).getMinutes()).padStart(2, "0")}`;

async function startApp() {
  driver = await startDriver({
    ...process.env,
    ...world.env,
    HOME: world.root,
    PELLORA_API_BASE: backend.base,
    SHELL: loginShell,
    FAKE_LOGIN_PATH: `${path.join(world.root, "bin")}:/usr/bin:/bin`,
    FAKE_AGENT_MODE: "studio",
    FAKE_AGENT_LOG: agentLog,
    HISTFILE: "",
    ...builtIn.env,
  });
  session = await Session.create(driver.base, binary);
  // A start after the first finds the person still signed in.
  const form = await until(session, `return document.querySelector("#auth-email") ? "form" : document.querySelector('[data-testid="workspace"]') ? "workspace" : null;`);
  if (form === "form") {
    await type(session, "#auth-email", EMAIL);
    await type(session, "#auth-password", PASSWORD);
    await pressWhenReady(session, "Sign in");
  }
  assert.equal(await appears(session, '[data-testid="workspace"]'), true);
}

// The project's runs, in the section's runs view.
async function showRuns() {
  if (!(await session.execute(`return !!document.querySelector("[data-automations-section]");`))) {
    await until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`);
    await pressWhenReady(session, "Automations", { scope: "#project-nav" });
  }
  await pressWhenReady(session, "Runs", { scope: "[data-automations-section]", done: '[data-automations-section="runs"]' });
}

const runsTableHas = (text) => appears(session, '[data-automations-section="runs"] [role="region"]', text);

async function killApp() {
  for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) process.kill(pid, "SIGKILL");
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end");
  try { await session.delete(); } catch {}
  driver.stop();
}

// The built-in agent's one turn: the prompt acknowledged, its answer, the end.
const turnAt = Date.now();
const BUILT_IN_TURN = [
  "auto snapshot",
  "ready",
  "snapshot",
  'expect p "op":"prompt"',
  'ack p {"accepted":true}',
  'ev {"type":"run_start","inputs":["{{p.requestId}}"]}',
  `ev ${JSON.stringify({ type: "entry_appended", entry: { id: "a1", kind: "pi.assistant", model: [{ role: "assistant", content: [{ type: "text", text: "Drafted the launch post." }], stopReason: "stop", provider: "openai", model: "gpt-5", timestamp: turnAt }] } })}`,
  'ev {"type":"run_end"}',
].join("\n");

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("automations");
  fs.mkdirSync(path.join(world.root, "bin"));
  fs.symlinkSync(fakeAgent, path.join(world.root, "bin", "claude"));
  agentLog = path.join(world.root, "agent-log");
  builtIn = scriptedAgent(binary, world, BUILT_IN_TURN);
  const signedIn = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  userId = signedIn.user.id;
  project = await api("POST", "/projects", signedIn.accessToken, { name: "Acme Tea" });

  // Two daily automations whose slots passed while the app was closed: one
  // ten minutes ago, within its hour of grace, and one two hours ago.
  const now = Date.now();
  const daily = (name, slotAt) => ({
    id: `0190b6a0-0000-7000-8000-${String(slotAt % 1e12).padStart(12, "0")}`,
    projectId: project.id,
    project: { id: project.id, name: project.name },
    name,
    prompt: `${name}: look at today’s trends`,
    agent: { kind: "claude", name: "Claude Code", mono: "CC" },
    schedule: { kind: "daily", hour: new Date(slotAt).getHours(), minute: new Date(slotAt).getMinutes() },
    sessionMode: "new",
    reuseSessionId: null,
    graceMinutes: 60,
    paused: false,
    lastSlotAt: now - 24 * 60 * MINUTE,
    createdAt: now - 24 * 60 * MINUTE,
    updatedAt: now - 24 * 60 * MINUTE,
  });
  fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
  fs.writeFileSync(file(), JSON.stringify({ [userId]: { v: 1, automations: [daily("Morning scan", now - 10 * MINUTE), daily("Evening recap", now - 120 * MINUTE)], runs: [], aliveAt: null } }));
  await startApp();
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

test("slots passed while closed: one late run that ends Done, one skipped record and the shell's notice", { timeout: 120_000 }, async () => {
  assert.equal(await appears(session, "[data-skipped-notice]", "1 run was skipped while Pellora was closed"), true);
  const late = await waitFor(() => runNamed("Morning scan")?.agentId && runNamed("Morning scan"), "the late run to start", 300);
  assert.equal(late.outcome, "running");
  assert.equal(late.late, true);
  const skipped = runNamed("Evening recap");
  assert.deepEqual([skipped.outcome, skipped.reason], ["skipped", { code: "missed", graceMinutes: 60 }]);
  await waitFor(() => fs.existsSync(path.join(agentLog, "argv")), "the fake claude to start");
  assert.match(fs.readFileSync(path.join(agentLog, "argv"), "utf8"), /Morning scan: look at today’s trends/);

  await showRuns();
  assert.equal(await runsTableHas("Running"), true);
  assert.equal(await runsTableHas(`Pellora wasn’t open within 1 hour of ${clock(skipped.scheduledFor)}`), true);

  await invoke(session, "agent_write", { sessionId: late.sessionId, agentId: late.agentId, data: "exit 0\r" });
  const done = await waitFor(() => runNamed("Morning scan")?.outcome === "done" && runNamed("Morning scan"), "the late run to be done", 200);
  assert.equal(await runsTableHas(`Started late: Pellora opened at ${clock(done.startedAt)}`), true);
  assert.equal(stored().runs.length, 2);
});

test("made in the section, Run now opens a session named after it; a kill during the run ends it at the next start", { timeout: 180_000 }, async () => {
  await pressWhenReady(session, "Automations", { scope: "[data-automations-section]", done: '[data-automations-section="automations"]' });
  await pressWhenReady(session, "New automation", { scope: "[data-automations-section]" });
  assert.equal(await appears(session, "[data-automation-editor]"), true);
  await settled(session);
  await type(session, '[data-automation-editor] input[id$="-name"]', "Launch check");
  await type(session, '[data-automation-editor] textarea[id$="-prompt"]', "Check the launch page");
  // The first agent CLI found on this computer is the default.
  assert.equal(await appears(session, '[data-automation-editor] [role="combobox"]', "Claude Code"), true);
  await pressWhenReady(session, "Create automation", { scope: "[data-automation-editor]" });
  await waitFor(() => stored()?.automations.some((a) => a.name === "Launch check"), "the automation to be stored");
  const whole = JSON.parse(fs.readFileSync(file(), "utf8"));
  assert.equal(whole[userId].v, 1);
  assert.deepEqual(whole[userId].automations.find((a) => a.name === "Launch check").agent, { kind: "claude", name: "Claude Code", mono: "CC" });

  // The workspace takes no clicks while the closing editor slides away.
  await settled(session);
  await until(session, `if (document.querySelector('[role="menu"]')) return true; document.querySelector('[aria-label="More for Launch check"]')?.click(); return null;`);
  const pressed = await until(session, `const item = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.firstElementChild?.textContent === "Run now"); if (!item) return null; return item.disabled ? item.textContent : (item.click(), true);`);
  assert.equal(pressed, true);
  assert.equal(await appears(session, "[data-automations-notice]", "Started “Launch check” in a new session"), true);
  const run = await waitFor(() => runNamed("Launch check")?.agentId && runNamed("Launch check"), "the run to start", 300);
  assert.match(run.sessionName, /^Launch check · \d{1,2} \w{3}, \d{2}:\d{2}$/);
  await waitFor(() => fs.readFileSync(path.join(agentLog, "argv"), "utf8").includes("Check the launch page"), "the fake claude to get the prompt");
  await showRuns();
  assert.equal(await runsTableHas("Open in its session · ends when Claude Code exits"), true);

  await killApp();

  await startApp();
  const ended = await waitFor(() => runNamed("Launch check")?.outcome === "stopped" && runNamed("Launch check"), "the run left behind to end", 300);
  const aliveAt = stored().aliveAt ?? 0;
  assert.deepEqual(ended.reason, { code: "app_quit", at: Math.max(aliveAt, ended.startedAt) });
  await showRuns();
  assert.equal(await runsTableHas(`Pellora quit at ${clock(ended.reason.at)}`), true);
  // A tick later nothing was started or skipped again.
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  assert.deepEqual(stored().runs.map((r) => [r.name, r.outcome]).sort(), [["Evening recap", "skipped"], ["Launch check", "stopped"], ["Morning scan", "done"]]);
  assert.equal(await session.execute(`return !!document.querySelector("[data-skipped-notice]");`), false);
});

test("a once automation of the built-in agent runs its slot to Done and pauses itself", { timeout: 180_000 }, async () => {
  await killApp();
  // Its one slot passed five minutes ago, within its hour of grace.
  const past = new Date(Date.now() - 5 * MINUTE);
  const slot = new Date(past.getFullYear(), past.getMonth(), past.getDate(), past.getHours(), past.getMinutes());
  const slotAt = slot.getTime();
  const date = `${slot.getFullYear()}-${String(slot.getMonth() + 1).padStart(2, "0")}-${String(slot.getDate()).padStart(2, "0")}`;
  const whole = JSON.parse(fs.readFileSync(file(), "utf8"));
  whole[userId].automations.push({
    id: "0190b6a0-0000-7000-8000-00000000beef",
    projectId: project.id,
    project: { id: project.id, name: project.name },
    name: "Launch day post",
    prompt: "Draft the launch day post",
    agent: { kind: "pellora", name: "Pellora agent", mono: "PQ" },
    schedule: { kind: "once", date, hour: slot.getHours(), minute: slot.getMinutes() },
    sessionMode: "new",
    reuseSessionId: null,
    graceMinutes: 60,
    paused: false,
    lastSlotAt: slotAt - 60 * MINUTE,
    createdAt: slotAt - 60 * MINUTE,
    updatedAt: slotAt - 60 * MINUTE,
  });
  fs.writeFileSync(file(), JSON.stringify(whole));
  await startApp();

  const once = () => stored().automations.find((a) => a.name === "Launch day post");
  // The run is written with the automation paused before its session starts.
  const started = await waitFor(() => runNamed("Launch day post"), "the once run to be recorded", 300);
  assert.equal(once().paused, true);
  assert.equal(once().lastSlotAt, slotAt);
  assert.equal(started.agent.kind, "pellora");
  await waitFor(() => builtIn.ops().some((line) => line.op === "prompt" && line.text === "Draft the launch day post"), "the built-in agent to get the prompt", 300);
  const done = await waitFor(() => runNamed("Launch day post")?.outcome === "done" && runNamed("Launch day post"), "the built-in run to be done", 300);
  assert.match(done.sessionName, /^Launch day post · /);
  await showRuns();
  assert.equal(await runsTableHas("Launch day post"), true);

  await pressWhenReady(session, "Automations", { scope: "[data-automations-section]", done: '[data-automations-section="automations"]' });
  assert.equal(await appears(session, '[data-automations-section="automations"] [role="region"]', "Paused"), true);
  // Nothing runs it again.
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  assert.equal(stored().runs.filter((run) => run.name === "Launch day post").length, 1);
});
