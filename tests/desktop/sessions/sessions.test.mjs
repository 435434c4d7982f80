// End to end: the session commands from the page of the real app, with the
// session folders appearing under the data folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-sessions`;
const project = { id: "p1", name: "Acme", description: "Anvils for coyotes", audience: "", voice: "", website: "" };
const apiUrl = "http://127.0.0.1:9";
let driver;
let session;
let runtime;

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  // A runtime folder of its own, so that this app is not a second start of
  // the app another test file runs at the same time.
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-sessions-run-"));
  fs.chmodSync(runtime, 0o700);
  driver = await startDriver({ ...process.env, PELLORA_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtime });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__created = [];
    await window.__PELLORA_IPC__.listen("session://session", (e) => window.__created.push(e.payload)).ready;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

test("create, list, open, rename and details work from the page", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Launch week", apiUrl });
  assert.ok(created.value, JSON.stringify(created));
  const id = created.value.id;
  assert.match(id, /^s[0-9a-f]{12}$/);
  const folder = path.join(dataDir, "sessions", id);
  const record = fs.readFileSync(path.join(folder, ".pellora", "session.json"), "utf8");
  assert.ok(record.startsWith(`{\n  "version": 1,\n  "id": "${id}",`));
  assert.ok(!record.endsWith("\n"));
  assert.match(fs.readFileSync(path.join(folder, "AGENTS.md"), "utf8"), /\*\*Acme\*\*/);
  assert.ok(fs.statSync(path.join(folder, "views")).isDirectory());

  const heard = await session.execute(`return window.__created;`);
  assert.deepEqual(heard, [{ sessionId: id, reason: "created" }]);

  const list = await invoke("sessions_list", { userId: "u1", projectId: "p1" });
  assert.deepEqual(list.value.items.map((i) => [i.id, i.state]), [[id, "open"]]);
  assert.equal(list.value.dataDir, path.join(dataDir, "sessions"));

  const opened = await invoke("session_open", { sessionId: id, userId: "u1", project, apiUrl });
  assert.deepEqual(opened.value, created.value);
  const foreign = await invoke("session_open", { sessionId: id, userId: "u2", project, apiUrl });
  assert.deepEqual(foreign.error, { code: "not_found", message: "This session belongs to another account or project." });

  const renamed = await invoke("session_rename", { sessionId: id, userId: "u1", name: "  Launch\tday  " });
  assert.deepEqual(renamed.value, { name: "Launch day" });
  assert.match(fs.readFileSync(path.join(folder, ".pellora", "session.json"), "utf8"), /"name": "Launch day"/);

  const details = await invoke("session_details", { sessionId: id, userId: "u1" });
  assert.equal(details.value.id, id);
  assert.equal(details.value.name, "Launch day");
  assert.ok(details.value.size > 0);

  const got = await invoke("session_get", { sessionId: id });
  assert.equal(got.value.name, "Launch day");
  assert.deepEqual(await invoke("session_dismiss_resume", { sessionId: id }), { value: null });
});

test("argument and body errors reach the page as the router's texts and error values", async () => {
  assert.deepEqual(await invoke("session_get", { sessionId: 5 }), {
    error: "invalid args `sessionId` for command `session_get`: invalid type: integer `5`, expected a string",
  });
  assert.deepEqual(await invoke("session_get", { sessionId: "s000000000000" }), {
    error: { code: "not_open", message: "This session isn't open." },
  });
  assert.deepEqual(await invoke("session_create", { userId: "u1", project, name: "x", apiUrl: "ftp://x" }), {
    error: { code: "usage", message: "The API URL must be http(s)." },
  });
  assert.deepEqual(await invoke("session_reveal", { sessionId: "nope" }), {
    error: { code: "io", message: "not a session id" },
  });
});
