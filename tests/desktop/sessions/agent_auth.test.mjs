// End to end: a session's agents get a backend sign-in of their own from the
// development backend, the real app keeps it in the session's private
// credentials file, and after the session closes it is listed as a leftover,
// revoked at the backend and forgotten.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { startBackend } from "../support/world.mjs";
import { appears } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-agent-auth`;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
let backend;
let driver;
let session;
let runtime;

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-agent-auth-run-"));
  fs.chmodSync(runtime, 0o700);
  driver = await startDriver({ ...process.env, PELLORA_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtime, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  // The page cleans up leftover sign-ins once it has loaded; on a busy
  // machine that could come after the test closed its session and take the
  // credentials it still looks at. The clean-ups run one after another, so
  // one more, asked for once the page shows, ends after the page's own.
  assert.equal(await appears(session, "#auth-email"), true);
  await session.executeAsync(`await window.__pelloraAutomation.cleanupAgentSignIns();`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  backend?.child.kill();
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

const invoke = (name, args = {}) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

async function api(method, route, token, body) {
  const res = await fetch(`${backend.base}${route}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : method === "POST" ? "{}" : undefined,
  });
  return { status: res.status, body: res.status === 204 ? null : await res.json() };
}

test("agents' sign-in is kept privately while the session is open, then revoked and forgotten", async () => {
  const person = await (await fetch(`${backend.base}/auth/native/password`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
  })).json();
  const created = await invoke("session_create", { userId: person.user.id, project, name: "Launch", apiUrl: backend.base });
  const id = created.value.id;
  assert.equal(created.value.agentAuth, false);

  const opened = await api("POST", "/auth/cli/sessions", person.accessToken);
  assert.equal(opened.status, 201);
  const credentials = {
    apiUrl: backend.base,
    accessToken: opened.body.accessToken,
    refreshToken: opened.body.refreshToken,
    accessExpiresAt: Date.now() + opened.body.expiresIn * 1000,
    user: opened.body.user,
    sessionId: opened.body.session.id,
  };
  assert.deepEqual(await invoke("agent_auth_set", { sessionId: id, credentials }), { value: null });
  assert.equal((await invoke("session_get", { sessionId: id })).value.agentAuth, true);
  const folder = path.join(dataDir, "agent-auth", id);
  const file = path.join(folder, "credentials.json");
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
  const stored = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.deepEqual(Object.keys(stored.profiles.default), ["accessExpiresAt", "accessToken", "apiUrl", "refreshToken", "sessionId", "user"]);
  // The agents' own token reaches the backend as them.
  assert.equal((await api("GET", "/auth/me", stored.profiles.default.accessToken)).body.email, EMAIL);
  assert.deepEqual(await invoke("agent_auth_leftovers"), { value: [] });  // open sessions are not leftovers

  assert.deepEqual((await invoke("session_close", { sessionId: id })).error, undefined);
  const leftovers = (await invoke("agent_auth_leftovers")).value;
  assert.deepEqual(leftovers.map((l) => [l.sessionId, l.credentials.sessionId]), [[id, credentials.sessionId]]);

  assert.equal((await api("DELETE", `/auth/sessions/${encodeURIComponent(credentials.sessionId)}`, person.accessToken)).status, 204);
  assert.deepEqual(await invoke("agent_auth_forget", { sessionId: id, backendSessionId: "another" }), { value: false });
  assert.ok(fs.existsSync(file));
  assert.deepEqual(await invoke("agent_auth_forget", { sessionId: id, backendSessionId: credentials.sessionId }), { value: true });
  assert.equal(fs.existsSync(folder), false);
  assert.equal((await api("GET", "/auth/me", credentials.accessToken)).status, 401);
  const devices = (await api("GET", "/auth/sessions", person.accessToken)).body.sessions;
  assert.deepEqual(devices.map((d) => d.current), [true]);
});
