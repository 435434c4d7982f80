// End to end: the page signs a session's agents in to the development
// backend once however often it is asked at the same time, and after the
// session closes its clean-up ends that sign-in and removes its folder. No
// screen calls these yet; a run driven by WebDriver reaches them through
// the page's automation hooks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { invoke, signIn } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let backend;
let world;
let driver;
let session;

async function call(method, route, token) {
  const res = await fetch(`${backend.base}${route}`, {
    method,
    headers: token ? { Authorization: `Bearer ${token}` } : {},
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const requestsSince = async (seen) =>
  (await call("GET", "/__control/requests")).body.slice(seen).map((r) => `${r.method} ${r.path}`);

const readCredentials = (file) => JSON.parse(fs.readFileSync(file, "utf8")).profiles.default;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("agents-signin");
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

const signInAgents = async (id, userId) =>
  (await session.executeAsync(`return (await window.__pelloraAutomation.signInAgents(arguments[0], arguments[1])) ?? null;`, [id, userId])).value;

test("the page signs an open session's agents in once, and ends and forgets it after the session closes", { timeout: 120000 }, async () => {
  assert.equal(await session.execute(`return window.__PELLORA_IPC__.automation;`), true);
  const person = await (await fetch(`${backend.base}/auth/native/password`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
  })).json();
  const userId = person.user.id;
  const id = (await invoke(session, "session_create", { userId, project, name: "Launch", apiUrl: backend.base })).value.id;
  assert.equal((await invoke(session, "session_close", { sessionId: id })).error, undefined);
  const opened = await invoke(session, "session_open", { sessionId: id, userId, project, apiUrl: backend.base });
  assert.equal(opened.value.agentAuth, false);

  // Two calls at once: one backend sign-in, both calls resolve with no message.
  const seen = (await call("GET", "/__control/requests")).body.length;
  const both = await session.executeAsync(
    `const hooks = window.__pelloraAutomation;
     const calls = [hooks.signInAgents(arguments[0], arguments[1]), hooks.signInAgents(arguments[0], arguments[1])];
     return (await Promise.all(calls)).map((m) => m ?? null);`,
    [id, userId],
  );
  assert.deepEqual(both.value, [null, null]);
  assert.deepEqual((await requestsSince(seen)).filter((r) => r === "POST /auth/cli/sessions"), ["POST /auth/cli/sessions"]);
  assert.equal((await invoke(session, "session_get", { sessionId: id })).value.agentAuth, true);
  const folder = path.join(world.env.PELLORA_DATA_DIR, "agent-auth", id);
  const file = path.join(folder, "credentials.json");
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const first = readCredentials(file);
  assert.equal((await call("GET", "/auth/me", first.accessToken)).body.email, EMAIL);

  // Once that sign-in ended, another call signs in anew and ends the one it replaced.
  assert.equal(await signInAgents(id, userId), null);
  const second = readCredentials(file);
  assert.notEqual(second.sessionId, first.sessionId);
  await waitFor(async () => (await call("GET", "/auth/me", first.accessToken)).status === 401, "the replaced sign-in to end");

  // Closed: the clean-up ends the sign-in at the backend, then removes the folder.
  assert.equal((await invoke(session, "session_close", { sessionId: id })).error, undefined);
  const beforeCleanup = (await call("GET", "/__control/requests")).body.length;
  assert.deepEqual(await session.executeAsync(`await window.__pelloraAutomation.cleanupAgentSignIns(); return true;`), { value: true });
  assert.ok((await requestsSince(beforeCleanup)).includes(`DELETE /auth/sessions/${encodeURIComponent(second.sessionId)}`));
  assert.equal((await call("GET", "/auth/me", second.accessToken)).status, 401);
  assert.equal(fs.existsSync(folder), false);
  assert.deepEqual(await invoke(session, "agent_auth_leftovers"), { value: [] });
});
