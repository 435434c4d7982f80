// End to end through the Studio screens of the real app, signed in against
// the development backend, with a fake `claude` on the login PATH: a new
// session, an agent started from the chooser with a first message, its live
// terminal (output, typed keys, window size), going back and reopening,
// Stop, Restart, an unexpected exit, closing and discarding the session,
// and the agents' backend sign-in opened once and ended on close.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressWhenReady, signIn, until as untilIn, SHOWN_TERMINAL } from "../support/page.mjs";

const until = (body, args) => untilIn(session, body, args);

const binary = process.env.PELLORA_BIN;
const EMAIL = "lin@example.test";
const PASSWORD = "correct horse battery";
const here = path.dirname(new URL(import.meta.url).pathname);
const fakeAgent = path.join(here, "..", "..", "..", "testing", "bin", "fake-agent");
const loginShell = path.join(here, "..", "..", "..", "testing", "bin", "fake-login-shell");
let backend;
let world;
let driver;
let session;
let log;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("studio");
  const bin = path.join(world.root, "bin");
  fs.mkdirSync(bin);
  fs.symlinkSync(fakeAgent, path.join(bin, "claude"));
  log = path.join(world.root, "log");
  driver = await startDriver({
    ...process.env,
    ...world.env,
    HOME: world.root,
    PELLORA_API_BASE: backend.base,
    SHELL: loginShell,
    FAKE_LOGIN_PATH: `${bin}:/usr/bin:/bin`,
    FAKE_AGENT_MODE: "studio",
    FAKE_AGENT_LOG: log,
    HISTFILE: "",
  });
  const token = (await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD })).accessToken;
  await api("POST", "/projects", token, { name: "Acme Tea" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);
const requests = async () => (await api("GET", "/__control/requests")).map((r) => `${r.method} ${r.path}`);

// The enabled, visible button of that text inside `scope`, clicked once the
// sheets stand still and their quiet time is over.
const press = (text, scope = "body") => pressWhenReady(session, text, { scope, visible: true });

// The text the chosen agent's terminal shows.
const screen = () => session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-rows")?.textContent ?? "";`);
// A start waits on the stop before it, which can take seconds on a busy machine.
const running = () =>
  waitFor(() => session.execute(`return !!document.querySelector('[data-agent-status="running"]');`), "the agent to run", 300);
const shows = (text) => waitFor(async () => (await screen()).includes(text), `the terminal to show “${text}”`);
const agentProcesses = () =>
  fs.readdirSync("/proc").filter((entry) => {
    try {
      return /^\d+$/.test(entry) && fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(`${world.root}/bin/claude`);
    } catch {
      return false;
    }
  });

// Keys typed into the shown terminal, one key event each.
async function typeIntoTerminal(text) {
  await session.execute(`${SHOWN_TERMINAL}.querySelector("textarea").focus();`);
  const keys = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

test("a session from New session to discard, through the Studio screens", { timeout: 240000 }, async () => {
  await press("Acme Tea");
  await press("Studio");
  await press("New session");
  assert.ok(await appears(session, "[data-session-name]", "New session · "));
  const sessionId = await session.execute(`return document.querySelector("[data-session-workspace]").dataset.sessionWorkspace;`);
  const folder = (await invoke(session, "session_get", { sessionId })).value.dir;
  await waitFor(async () => (await requests()).filter((r) => r === "POST /auth/cli/sessions").length === 1, "the agents' sign-in");

  // The chooser lists the fake claude; a first message goes into its argv.
  assert.ok(await appears(session, '[data-agent-option="claude"]', "Claude"));
  await until(`const o = document.querySelector('[data-agent-option="claude"]'); if (!o) return null; o.click(); return true;`);
  const message = await session.findElement("[data-agent-chooser] textarea");
  await session.command("POST", `/element/${message}/value`, { text: "Draft the launch post" });
  await press("Start Claude Code");
  await running();
  await shows("ready");
  assert.ok(fs.readFileSync(path.join(log, "argv"), "utf8").includes("Draft the launch post"));

  await typeIntoTerminal("hello\uE007");
  await shows("got:hello");
  assert.equal(fs.readFileSync(path.join(log, "input"), "utf8"), "hello\n");

  await session.command("POST", "/window/rect", { width: 1100, height: 760 });
  await shows("size:");

  // Back to the list and in again: the output shows once.
  await press("Sessions");
  await until(`const row = [...document.querySelectorAll("[role=row], tr")].find((r) => r.textContent.includes("New session · ")); if (!row) return null; row.click(); return true;`);
  await shows("got:hello");
  assert.equal((await screen()).split("got:hello").length - 1, 1);

  // Restart runs it anew; after Stop its card offers to start it again.
  const startedAt = () => fs.statSync(path.join(log, "argv")).mtimeMs;
  const before = startedAt();
  await press("Restart", "[data-agent-strip]");
  await waitFor(() => startedAt() > before, "the restart");
  await running();
  await press("Stop", "[data-agent-strip]");
  assert.ok(await appears(session, "[data-not-running]", "Claude Code isn’t running"));
  await press("Start fresh", "[data-not-running]");
  await running();
  await typeIntoTerminal("exit 3\uE007");
  assert.ok(await appears(session, "[data-not-running]", "Claude Code exited unexpectedly"));
  await press("Restart", "[data-not-running]");
  await running();
  assert.ok(agentProcesses().length > 0);

  await press("Close session");
  await waitFor(() => JSON.parse(fs.readFileSync(path.join(folder, ".pellora", "session.json"), "utf8")).state === "closed", "the session to close");
  await waitFor(() => agentProcesses().length === 0, "no agent process left");
  await waitFor(async () => (await requests()).some((r) => r.startsWith("DELETE /auth/sessions/")), "the agents' sign-in to end");

  // The discard sheet shows its facts and deletes the folder.
  await until(`const b = document.querySelector('[aria-label="Open folder · Rename · Discard…"]'); if (!b) return null; b.click(); return true;`);
  await press("Discard…");
  assert.ok(await appears(session, "[data-discard-sheet]", "App data folder"));
  await press("Discard session");
  await waitFor(() => !fs.existsSync(folder), "the session folder to go").catch(async (failure) => {
    throw new Error(`${failure.message}; the sheet says: ${await session.execute(`return document.querySelector("[data-discard-sheet]")?.textContent ?? "";`)}`);
  });
});
