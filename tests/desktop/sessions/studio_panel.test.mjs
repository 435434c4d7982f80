// End to end through the views panel of the real app, signed in against the
// development backend: a page shown with `pellora view` from a terminal tab
// (a sandboxed frame without the bridge), a question form asked with
// `pellora ask` whose answers are typed into the terminal, or held while it
// doesn't run and typed when it runs again; then a quit with a running
// `claude` and the resume banner of the next start on the same data.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, backendApi, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressWhenReady, signIn, until as untilIn, SHOWN_TERMINAL } from "../support/page.mjs";

const until = (body, args) => untilIn(session, body, args);

const binary = process.env.PELLORA_BIN;
const EMAIL = "kim@example.test";
const PASSWORD = "correct horse battery";
const here = path.dirname(new URL(import.meta.url).pathname);
const fakeAgent = path.join(here, "..", "..", "..", "testing", "bin", "fake-agent");
let backend;
let world;
let driver;
let session;
let log;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("studio-panel");
  const bin = path.join(world.root, "bin");
  fs.mkdirSync(bin);
  fs.symlinkSync(fakeAgent, path.join(bin, "claude"));
  log = path.join(world.root, "log");
  // The person's shell: a real bash for the terminal tab, whose login PATH
  // (what the app asks it with -ilc) finds the fake claude first.
  const shell = path.join(world.root, "shell", "bash");
  fs.mkdirSync(path.dirname(shell));
  fs.writeFileSync(shell, `#!/bin/bash\nif [[ $1 == -ilc ]]; then PATH=${bin}:/usr/bin:/bin; eval "$2"; else exec /bin/bash "$@"; fi\n`, { mode: 0o755 });
  driver = await startDriver({
    ...process.env,
    ...world.env,
    HOME: world.root,
    PELLORA_API_BASE: backend.base,
    SHELL: shell,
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

// Sheets and panels take no clicks while they move and for a moment after:
// the enabled, visible button is clicked once that is over.
const press = (text, scope = "body") => pressWhenReady(session, text, { scope, visible: true });

const screen = () => session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-rows")?.textContent ?? "";`);
const shows = (text) => waitFor(async () => (await screen()).includes(text), `the terminal to show “${text}”`, 300);
// A plain shell's status is "shell": whether it works is unknown.
const running = (status = "running") =>
  waitFor(() => session.execute(`return !!document.querySelector(arguments[0]);`, [`[data-agent-status="${status}"]`]), `an agent “${status}”`, 300);

// Keys for the shown terminal, clicked first so that it holds the keyboard.
async function typeIntoTerminal(text) {
  const shown = await waitFor(
    () => session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-screen") ?? null;`),
    "the terminal to show",
  );
  await session.command("POST", `/element/${Object.values(shown)[0]}/click`, {});
  const keys = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

async function startAgent(option, status) {
  await until(`const o = document.querySelector(args[0]); if (!o) return null; o.click(); return true;`, [`[data-agent-option="${option}"]`]);
  await until(`const b = document.querySelector("[data-start-agent]"); if (!b || b.disabled) return null; b.click(); return true;`);
  await running(status);
}

async function typeIntoField(css, text) {
  const field = await session.findElement(css);
  await session.command("POST", `/element/${field}/value`, { text });
}

const QUESTIONS = JSON.stringify({
  title: "Launch plan",
  questions: [
    { id: "tone", label: "Which tone?", type: "text" },
    { id: "note", label: "Anything else?", type: "text", optional: true },
  ],
});

test("views and questions in the panel, then a resume after a quit", { timeout: 300000 }, async () => {
  await press("Acme Tea");
  await press("Studio");
  await press("New session");
  assert.ok(await appears(session, "[data-session-name]", "New session · "));
  const sessionId = await session.execute(`return document.querySelector("[data-session-workspace]").dataset.sessionWorkspace;`);
  const folder = (await invoke(session, "session_get", { sessionId })).value.dir;
  fs.mkdirSync(path.join(folder, "views"), { recursive: true });
  fs.mkdirSync(path.join(folder, "work"), { recursive: true });
  fs.writeFileSync(path.join(folder, "views", "intro.html"), "<h1>Intro</h1>");
  fs.writeFileSync(path.join(folder, "views", "plan.html"), "<h1>The plan page</h1>");
  fs.writeFileSync(path.join(folder, "work", "first.json"), QUESTIONS);
  fs.writeFileSync(path.join(folder, "work", "second.json"), QUESTIONS);

  await startAgent("terminal", "shell");
  await typeIntoTerminal(`cd '${folder}'; pellora view views/intro.html\uE007`);
  assert.ok(await appears(session, "[data-view-tab]", "intro"));

  // A later page gets a tab marked New; the first one stays chosen.
  await typeIntoTerminal("pellora view views/plan.html\uE007");
  assert.ok(await appears(session, '[data-view-tab][data-mark="new"]', "New"));

  // Send stays off until the required answer is in; the answers reach the terminal.
  await typeIntoTerminal("pellora ask work/first.json\uE007");
  await until(`const t = [...document.querySelectorAll("[data-view-tab]")].find((t) => t.textContent.includes("ask")); if (!t) return null; t.click(); return true;`);
  assert.ok(await appears(session, "[data-question-view] [data-send-answers]"));
  assert.equal(await session.execute(`return document.querySelector("[data-send-answers]").disabled;`), true);
  await typeIntoField('[data-question="tone"] input, [data-question="tone"] textarea', "Warm and plain");
  await waitFor(() => session.execute(`return document.querySelector("[data-send-answers]")?.disabled === false;`), "Send to be on");
  await press(await session.execute(`return document.querySelector("[data-send-answers]").textContent.trim();`), "[data-question-view]");
  assert.ok(await appears(session, '[data-delivery="sent"]'));
  await shows("Warm and plain");
  // The shell runs the typed answers as a command line; its complaint says
  // they were entered, and that the next line typed stands on its own.
  await waitFor(async () => (await screen()).split("Warm and plain")[1]?.includes("bash: "), "the shell to take the answers", 300);

  // Answered while the terminal doesn't run: held, and typed when it runs again.
  await typeIntoTerminal("pellora ask work/second.json\uE007");
  await waitFor(async () => (await session.execute(`return document.querySelectorAll("[data-view-tab]").length;`)) === 4, "the second question's tab");
  await press("Stop", "[data-agent-strip]");
  await until(`const t = [...document.querySelectorAll("[data-view-tab]")].at(-1); if (!t) return null; t.click(); return true;`);
  await typeIntoField('[data-question="tone"] input, [data-question="tone"] textarea', "Bold and short");
  await until(`const b = document.querySelector("[data-send-answers]"); if (!b || b.disabled) return null; b.click(); return true;`);
  assert.ok(await appears(session, '[data-delivery="held"]', "Held for "));
  await press("Open again", "[data-not-running]");
  await running("shell");
  await shows("Bold and short");

  // The page shows in its frame, which has no bridge. Looked into last, as
  // keys no longer reach the terminal once WebDriver has been in the frame.
  await until(`const t = [...document.querySelectorAll("[data-view-tab]")].find((t) => t.textContent.includes("plan")); if (!t) return null; t.click(); return true;`);
  const frame = await session.command("POST", "/element", { using: "css selector", value: "[data-session-panel] iframe" });
  await session.command("POST", "/frame", { id: frame });
  const inside = await waitFor(async () => {
    const seen = await session.execute(`return { text: document.body?.textContent ?? "", bridge: typeof window.__PELLORA_IPC__ };`);
    return seen.text.includes("The plan page") ? seen : null;
  }, "the page in its frame");
  await session.command("POST", "/frame", { id: null });
  assert.equal(inside.bridge, "undefined");

  // A quit with claude running; the next start on the same data offers to
  // resume it, and "Resume 1 agent" runs it with its conversation.
  await until(`const b = document.querySelector('[aria-label="Add agent"]'); if (!b) return null; b.click(); return true;`);
  await startAgent("claude");
  await session.delete();
  session = null;
  await waitFor(agentGone, "claude to end with the app", 300);
  // A start while the last app still quits would be its second start, which
  // hands over to it and ends: the driver would wait for a window that never comes.
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end", 300);
  session = await Session.create(driver.base, binary);
  // Signed out or not, whichever shows first.
  if (await until(`return document.querySelector("#auth-email") ? true : document.querySelector('[data-testid="workspace"]') ? false : null;`))
    await signIn(session, EMAIL, PASSWORD);
  // The app may come back at the project or its Studio section: the way to
  // the session is taken from wherever it stands.
  await until(
    `const row = [...document.querySelectorAll("[role=row], tr")].find((r) => r.textContent.includes("New session · "));
     if (row) { row.click(); return true; }
     const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && b.checkVisibility());
     (button("Studio") ?? button("Acme Tea"))?.click();
     return null;`,
  );
  assert.ok(await appears(session, "[data-resume-banner]"));
  await press("Resume 1 agent");
  await waitFor(() => fs.readFileSync(path.join(log, "argv"), "utf8").includes("--resume") && !agentGone(), "claude to run again, resumed", 300);
});

const agentGone = () =>
  !fs.readdirSync("/proc").some((entry) => {
    try {
      return /^\d+$/.test(entry) && fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(`${world.root}/bin/claude`);
    } catch {
      return false;
    }
  });
