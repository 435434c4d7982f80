// End to end: a shell agent in an open session of the real app, typed into
// from the page, its output heard back as session://pty events.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "./webdriver.mjs";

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
      const bytes = Uint8Array.from(atob(e.payload.data), (c) => c.charCodeAt(0));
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
