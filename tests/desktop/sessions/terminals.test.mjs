// End to end: a shell agent in an open session of the real app, typed into
// from the page, its output heard back as session://pty events; and nothing
// a shell started is left running after its session closes, it is stopped,
// the person signs out or the app quits.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, waitFor } from "../support/world.mjs";
import { sleepers } from "../support/processes.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-terminals`;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let driver;
let session;
let runtime;

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  // A runtime folder of its own, so that this app is not a second start of
  // the app another test file runs at the same time.
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-terminals-run-"));
  fs.chmodSync(runtime, 0o700);
  driver = await startDriver({ ...process.env, PELLORA_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtime, HISTFILE: "" });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__pty = "";
    await window.__PELLORA_IPC__.listen("session://pty", (e) => {
      const data = e.payload.data;
      const bytes = typeof data === "string" ? Uint8Array.from(atob(data), (c) => c.charCodeAt(0)) : data;
      window.__pty += new TextDecoder().decode(bytes);
    }).ready;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

test("a shell agent's output reaches the page after the page types into it", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Shell", apiUrl: "http://127.0.0.1:9" });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  const started = await invoke("agent_start", { sessionId, req: { kind: "terminal", cols: 80, rows: 24 } });
  assert.ok(started.value, JSON.stringify(started));
  const agentId = started.value.id;

  const written = await invoke("agent_write", { sessionId, agentId, data: "echo hi-$((40+2))\r" });
  assert.ok(!written.error, JSON.stringify(written));
  let heard = "";
  for (let i = 0; i < 100 && !heard.includes("hi-42"); i++) {
    await new Promise((r) => setTimeout(r, 100));
    heard = await session.execute(`return window.__pty;`);
  }
  // The shell's own answer, not only the echo of what was typed.
  assert.ok(heard.includes("hi-42"), heard);

  assert.ok(!(await invoke("agent_stop", { sessionId, agentId })).error);
  assert.ok(!(await invoke("session_close", { sessionId })).error);
});

// A shell of a new session that started `sleep <seconds>` in the background,
// in a session of its own, through a double fork and with an empty
// environment in a session of its own: {sessionId, agentId}.
async function shellWithLeftovers(seconds) {
  const created = await invoke("session_create", { userId: "u1", project, name: `Leftovers ${seconds}`, apiUrl: "http://127.0.0.1:9" });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  const agentId = await startShellWithLeftovers(sessionId, seconds);
  return { sessionId, agentId };
}

async function startShellWithLeftovers(sessionId, seconds) {
  const started = await invoke("agent_start", { sessionId, req: { kind: "terminal", cols: 80, rows: 24 } });
  assert.ok(started.value, JSON.stringify(started));
  const agentId = started.value.id;
  const line = `sleep ${seconds} & setsid sleep ${seconds} & (sleep ${seconds} &); env -i setsid sleep ${seconds} &\r`;
  assert.ok(!(await invoke("agent_write", { sessionId, agentId, data: line })).error);
  await waitFor(() => sleepers(seconds).length === 4, `the four children of ${agentId}`);
  return agentId;
}

const exitShell = async ({ sessionId, agentId }) => {
  assert.ok(!(await invoke("agent_write", { sessionId, agentId, data: "exit\r" })).error);
  await waitFor(async () => (await invoke("agent_attach", { sessionId, agentId })).value?.running === false, "the shell to end");
};

const noneLeft = (seconds, what) => waitFor(() => sleepers(seconds).length === 0, `no child left after ${what}`);

test("a shell that ended by itself leaves nothing running once its session is closed", async () => {
  const shell = await shellWithLeftovers("7001.5");
  await exitShell(shell);
  assert.ok(!(await invoke("session_close", { sessionId: shell.sessionId })).error);
  await noneLeft("7001.5", "session_close");
});

test("a stopped shell leaves nothing running", async () => {
  const shell = await shellWithLeftovers("7002.5");
  assert.ok(!(await invoke("agent_stop", shell)).error);
  await noneLeft("7002.5", "agent_stop");
  assert.ok(!(await invoke("session_close", { sessionId: shell.sessionId })).error);
});

test("signing out and quitting leave nothing of ended or running shells", async () => {
  // Signing out closes every session (sessions_close_all).
  const ended = await shellWithLeftovers("7003.5");
  await exitShell(ended);
  await startShellWithLeftovers(ended.sessionId, "7004.5");
  assert.ok(!(await invoke("sessions_close_all", {})).error);
  await noneLeft("7003.5", "sign-out");
  await noneLeft("7004.5", "sign-out");

  const quitting = await shellWithLeftovers("7005.5");
  await exitShell(quitting);
  await startShellWithLeftovers(quitting.sessionId, "7006.5");
  await session.delete();
  session = undefined;
  await waitFor(() => appPids(binary, runtime).length === 0, "the app to end");
  await noneLeft("7005.5", "quit");
  await noneLeft("7006.5", "quit");
});
