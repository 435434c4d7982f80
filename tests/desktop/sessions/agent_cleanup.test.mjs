// End to end: the agents' sign-in of a closed session is ended by the app's
// own clean-up when it starts. While the backend refuses both the revoke
// and the agents' logout, the credentials folder stays; the next start,
// with the backend answering again, revokes it and removes the folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, signIn } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let backend;
let world;
let driver;
let session;

async function call(method, route, { token, body } = {}) {
  const res = await fetch(`${backend.base}${route}`, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), "Content-Type": "application/json" },
    body: body ? JSON.stringify(body) : method === "POST" ? "{}" : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const requests = async () => (await call("GET", "/__control/requests")).body;

// Ends the app and starts it again with the same data.
async function restart() {
  await session.delete();
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end");
  session = await Session.create(driver.base, binary);
  assert.equal(await appears(session, '[data-testid="workspace"]'), true);
}

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("agent-cleanup");
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

test("a closed session's agents' sign-in that could not be ended is ended at the next start", { timeout: 120000 }, async () => {
  // A session whose agents got a sign-in, then closed while it could not be ended.
  const person = await call("POST", "/auth/native/password", { body: { email: EMAIL, password: PASSWORD } });
  const created = await invoke(session, "session_create", { userId: person.body.user.id, project, name: "Launch", apiUrl: backend.base });
  const id = created.value.id;
  const opened = await call("POST", "/auth/cli/sessions", { token: person.body.accessToken });
  const credentials = {
    apiUrl: backend.base,
    accessToken: opened.body.accessToken,
    refreshToken: opened.body.refreshToken,
    accessExpiresAt: Date.now() + opened.body.expiresIn * 1000,
    user: opened.body.user,
    sessionId: opened.body.session.id,
  };
  assert.deepEqual(await invoke(session, "agent_auth_set", { sessionId: id, credentials }), { value: null });
  assert.equal((await invoke(session, "session_close", { sessionId: id })).error, undefined);
  const folder = path.join(world.env.PELLORA_DATA_DIR, "agent-auth", id);
  assert.ok(fs.existsSync(path.join(folder, "credentials.json")));

  const revoke = `/auth/sessions/${encodeURIComponent(credentials.sessionId)}`;
  const scripted = await call("POST", "/__control/script", { body: [
    { method: "DELETE", path: revoke, status: 503, body: { error: "unavailable", message: "down" } },
    { method: "POST", path: "/auth/native/logout", status: 503, body: { error: "unavailable", message: "down" } },
  ] });
  assert.equal(scripted.status, 200);
  const seen = (await requests()).length;
  await restart();
  // Both ways of ending it were tried and refused; the folder stays.
  const tried = async () => (await requests()).slice(seen).map((r) => `${r.method} ${r.path}`)
    .filter((r) => r === `DELETE ${revoke}` || r === "POST /auth/native/logout");
  assert.deepEqual(await waitFor(async () => ((await tried()).length === 2 ? tried() : null), "the clean-up's attempts"),
    [`DELETE ${revoke}`, "POST /auth/native/logout"]);
  assert.ok(fs.existsSync(path.join(folder, "credentials.json")));
  assert.equal((await call("GET", "/auth/me", { token: credentials.accessToken })).status, 200);
  assert.deepEqual((await invoke(session, "agent_auth_leftovers")).value.map((l) => l.sessionId), [id]);

  // The next start ends it at the backend and removes the folder.
  await restart();
  await waitFor(() => !fs.existsSync(folder), "the clean-up to remove the folder");
  assert.equal((await call("GET", "/auth/me", { token: credentials.accessToken })).status, 401);
});
