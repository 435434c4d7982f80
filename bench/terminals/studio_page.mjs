// Opening terminals in the Studio, as a person does: the app under Xvfb,
// signed in against the development backend, a new session, then terminal
// after terminal through the agent chooser ("Open terminal"). Measures, in
// the page, from the first "Open terminal" to the last terminal showing its
// shell's first output, and per terminal where the time went: the chooser
// (finding and pressing its buttons), the start until the terminal's view
// exists, and the view until the shell's first bytes are written.
//   PELLORA_BIN=… node bench/terminals/studio_page.mjs [terminals]   (inside xvfb-run + testing/keyring)
// bench/terminals/studio runs it.
import assert from "node:assert/strict";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { appPids, backendApi, desktopWorld, startBackend, waitFor } from "../../tests/desktop/support/world.mjs";
import { signIn } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const count = Number(process.argv[2] ?? 16);
const EMAIL = "bench@example.test";
const PASSWORD = "correct horse battery";

const backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
const world = desktopWorld("studio-bench");
const driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base, SHELL: "/bin/bash", HISTFILE: "" });
let session;
try {
  const { accessToken: token } = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  await backendApi(backend, "POST", "/projects", token, { name: "Bench" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  await session.execute(
    `const [count] = arguments;
     const until = async (check) => { for (;;) { const value = check(); if (value) return value; await new Promise((r) => setTimeout(r, 2)); } };
     const clickOn = async (css, text) => (await until(() => [...document.querySelectorAll(css)].find((e) => !e.disabled && (!text || e.textContent.trim() === text)))).click();
     const views = () => Object.values(window.__pelloraTerminalBytes ?? {});
     window.__opened = (async () => {
       await clickOn("button", "Bench");
       await clickOn("button", "Studio");
       await clickOn("button", "New session");
       const steps = [];
       const began = performance.now();
       for (let n = 1; n <= count; n++) {
         const asked = performance.now();
         if (n > 1) await clickOn('[aria-label="Add agent"]');
         await clickOn('[data-agent-option="terminal"]');
         await clickOn("[data-start-agent]");
         const pressed = performance.now();
         await until(() => views().length >= n);
         const shown = performance.now();
         await until(() => views().filter((view) => view.bytes > 0).length >= n);
         steps.push({ chooser: pressed - asked, start: shown - pressed, firstOutput: performance.now() - shown });
       }
       return { total: performance.now() - began, steps };
     })().then((result) => (window.__openedResult = result), (error) => (window.__openedResult = { error: String(error) }));`,
    [count],
  );
  const result = await waitFor(async () => await session.execute(`return window.__openedResult ?? null;`), "the terminals to open", 3000 /* 5 min */);
  assert.ok(!result.error, result.error);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  for (const part of ["chooser", "start", "firstOutput"])
    console.log(`  ${part}: median ${median(result.steps.map((s) => s[part])).toFixed(0)} ms, sum ${result.steps.reduce((sum, s) => sum + s[part], 0).toFixed(0)} ms`);
  console.log(`opening ${count} terminals in the Studio: ${(result.total / 1000).toFixed(2)} s (goal <= 2 s for 16)`);
} finally {
  try { await session?.delete(); } catch {}
  driver.stop();
  for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) try { process.kill(pid, "SIGTERM"); } catch {}
  world.remove();
  backend.child.kill();
}
