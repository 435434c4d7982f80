// End to end: channel tokens a connected account hands over reach only the
// desktop's keyring; the page probes, calls with them and forgets them
// without ever seeing one; an agent in a session terminal publishes through
// the backend command line and prints its answer line, never a token.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { invoke, signIn } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
let backend;
let world;
let driver;
let session;

async function call(method, route, { token, body } = {}) {
  const res = await fetch(`${backend.base}${route}`, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body ? { "Content-Type": "application/json" } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const requestsSince = async (seen) => (await call("GET", "/__control/requests")).body.slice(seen);

// What the keyring holds for a channel record, as another program sees it.
const stored = (key) => {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "app.pellora.channels", "account", key], { encoding: "utf8", timeout: 10_000 });
  } catch {
    return "";
  }
};

const ok = async (command, args) => {
  const answer = await invoke(session, command, args);
  assert.equal(answer.error, undefined, `${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("channels");
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base, HISTFILE: "" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

test("handed-over tokens stay in the keyring, and an agent publishes with them through the command line", { timeout: 180000 }, async () => {
  const person = (await call("POST", "/auth/native/password", { body: { email: EMAIL, password: PASSWORD } })).body;
  const userId = person.user.id;
  const bearer = person.accessToken ?? person.tokens?.accessToken;
  assert.ok(bearer, "the sign-in answered an access token");
  const made = (await call("POST", "/__control/social/connections", {
    body: { userId, id: "fb-1", provider: "facebook", destinations: [{ id: "page-1", agentPublishing: true }] },
  })).body;

  // The handoff: the page learns what was stored, the keyring holds the tokens.
  const request = (path, needs = null, body = {}) => ({ request: { method: "POST", path, body, bearer, userId, needs } });
  const handed = await ok("channels_call", request(`/social/attempts/${made.attemptId}/handoff`));
  assert.deepEqual(handed.stored, { connections: ["fb-1"], destinations: ["page-1"] });
  const origin = new URL(backend.base).origin;
  const connection = JSON.parse(stored(`${origin}|connection|${userId}|fb-1`));
  const page = JSON.parse(stored(`${origin}|destination|${userId}|page-1`));
  const tokens = [connection.accessToken, connection.refreshToken, page.token].filter(Boolean);
  assert.equal(tokens.length >= 2, true);
  const leaks = (text) => tokens.filter((token) => text.includes(token));
  assert.deepEqual(leaks(JSON.stringify(handed)), []);

  const probe = () => ok("channels_probe", { userId, connections: ["fb-1"], destinations: ["page-1"] });
  assert.deepEqual(await probe(), { connections: { "fb-1": "ok" }, destinations: { "page-1": "ok" } });

  // A call that needs the tokens carries them to the backend, not to the page.
  const seen = (await call("GET", "/__control/requests")).body.length;
  const refresh = await ok("channels_call", request("/publication-stats/refresh", { connections: ["fb-1"], destinations: ["page-1"] }, { targetIds: ["t-1"] }));
  assert.equal(refresh.status, 200);
  assert.deepEqual(leaks(JSON.stringify(refresh)), []);
  const sent = (await requestsSince(seen)).find((r) => r.path === "/publication-stats/refresh");
  assert.deepEqual(leaks(sent.body).sort(), [connection.accessToken, page.token].sort());

  // An agent in a session terminal publishes; its answer lines hold no token.
  const project = (await call("POST", "/projects", { token: bearer, body: { name: "Acme" } })).body;
  const info = { id: project.id, name: "Acme", description: "", audience: "", voice: "", website: "" };
  const created = await ok("session_create", { userId, project: info, name: "Launch", apiUrl: backend.base });
  await ok("session_close", { sessionId: created.id });
  await ok("session_open", { sessionId: created.id, userId, project: info, apiUrl: backend.base });
  const signedIn = await session.executeAsync(
    `return (await window.__pelloraAutomation.signInAgents(arguments[0], arguments[1])) ?? null;`, [created.id, userId]);
  assert.equal(signedIn.value, null);
  const agent = await ok("agent_start", { sessionId: created.id, req: { kind: "terminal", cols: 160, rows: 30 } });
  const run = async (name, command) => {
    await ok("agent_write", { sessionId: created.id, agentId: agent.id, data: `(set -o pipefail; ${command}) >${name}.out 2>${name}.err; echo $? >${name}.code\r` });
    const file = (ext) => path.join(created.dir, `${name}.${ext}`);
    await waitFor(() => fs.existsSync(file("code")) && fs.readFileSync(file("code"), "utf8").endsWith("\n"), `${name} to end`, 600);
    return { code: Number(fs.readFileSync(file("code"), "utf8")), out: fs.readFileSync(file("out"), "utf8"), err: fs.readFileSync(file("err"), "utf8") };
  };

  const listed = await run("list", `pellora content list --project ${project.id} --json | cat`);
  assert.equal(listed.code, 0, listed.err + listed.out);
  assert.equal(listed.out.trimEnd().split("\n").length, 1, listed.out);
  assert.deepEqual(JSON.parse(listed.out), { ok: true, data: [] });

  const published = await run("send", `pellora publish send --content c-1 --destination page-1 --settings '{}' --mutation-id m-1 --json | cat`);
  assert.equal(published.code, 0, published.err + published.out);
  assert.equal(published.out.trimEnd().split("\n").length, 1, published.out);
  const answer = JSON.parse(published.out);
  assert.equal(answer.ok, true, published.out);
  assert.deepEqual(answer.data.destinationIds, ["page-1"]);
  assert.deepEqual(leaks(published.out + published.err + listed.out + listed.err), []);
  const jobs = (await call("GET", "/__control/social/publications")).body.publications;
  assert.deepEqual(jobs.map((job) => job.projectId), [project.id]);

  // Forgotten: the keyring no longer holds them and the probe says so.
  await ok("channels_forget", { userId, connections: ["fb-1"], destinations: ["page-1"] });
  assert.deepEqual(await probe(), { connections: { "fb-1": "missing" }, destinations: { "page-1": "missing" } });
  assert.equal(stored(`${origin}|connection|${userId}|fb-1`), "");
});
