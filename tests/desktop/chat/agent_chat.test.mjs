// End to end: the built-in agent of a session in the real app, played by the
// scripted pellora-agent behind a wrapper. The page attaches to its chat,
// sends a prompt and hears the turn as session://agent-turn events and the
// agent's summaries go "working" then "idle"; a killed process shows
// "interrupted"; closing the session stops the process.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-agent-chat`;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let driver;
let session;
let runtime;
let agentDir;

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "providers.json"), JSON.stringify({
    version: 1,
    providers: [{ id: "k1", kind: "openai", name: "My OpenAI", models: ["gpt-5"], addedAt: 1, status: "ok" }],
    roles: { agent: { provider: "k1" } },
  }));
  agentDir = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-agent-chat-"));
  // The first start plays a turn; later starts only say "ready".
  fs.writeFileSync(path.join(agentDir, "script.1"), [
    "auto snapshot",
    "ready",
    "snapshot",
    'expect p "op":"prompt"',
    "ack p {\"accepted\":true}",
    'ev {"type":"run_start","inputs":["{{p.requestId}}"]}',
    'ev {"type":"message_end","entry":{"id":"e1","text":"hello"}}',
    "sleep 400",
    'ev {"type":"run_end"}',
    "",
  ].join("\n"));
  fs.writeFileSync(path.join(agentDir, "script"), "auto snapshot\nready\nsnapshot\n");
  const program = path.join(path.dirname(fs.realpathSync(binary)), "pellora-agent");
  const wrapper = path.join(agentDir, "wrapper");
  fs.writeFileSync(wrapper, `#!/bin/sh
[ "$1" = catalog ] && { echo '{"t":"catalog","providers":[]}'; exit 0; }
d='${agentDir}'
n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 )); echo $n > "$d/count"
s="$d/script.$n"; [ -f "$s" ] || s="$d/script"
PELLORA_AGENT_SCRIPT="$s" PELLORA_AGENT_LOG="$d/log" exec '${program}' "$@"
`, { mode: 0o755 });
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-agent-chat-run-"));
  fs.chmodSync(runtime, 0o700);
  driver = await startDriver({
    ...process.env, PELLORA_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtime, HISTFILE: "", PELLORA_AGENT_SIDECAR: wrapper,
  });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__turns = []; window.__statuses = [];
    await window.__PELLORA_IPC__.listen("session://agent-turn", (e) => window.__turns.push(e.payload)).ready;
    await window.__PELLORA_IPC__.listen("session://agent", (e) => {
      if (e.payload.agent) window.__statuses.push(e.payload.agent.status);
    }).ready;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  for (const dir of [runtime, agentDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

// The scripted agent's processes (the wrapper execs the program in place).
function agentPids() {
  const program = fs.realpathSync(path.join(path.dirname(fs.realpathSync(binary)), "pellora-agent"));
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, "utf8").includes(`PELLORA_AGENT_LOG=${agentDir}/log`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

test("a prompt to the built-in agent is heard as a turn; a kill shows interrupted; a close stops it", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Chat", apiUrl: "http://127.0.0.1:9" });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  const started = await invoke("agent_start", { sessionId, req: { kind: "pellora" } });
  assert.ok(started.value, JSON.stringify(started));
  assert.equal(started.value.cmd, "pellora-agent");
  const agentId = started.value.id;

  const attached = await invoke("agent_chat_attach", { sessionId, agentId });
  assert.ok(attached.value, JSON.stringify(attached));
  assert.deepEqual(attached.value.snapshot, { entries: [], run: null });
  assert.equal(attached.value.model.model, "gpt-5");

  const sent = await invoke("agent_send", {
    sessionId, agentId, op: { op: "prompt", requestId: "u:123e4567-e89b-12d3-a456-426614174000", text: "Write a post" },
  });
  assert.deepEqual(sent.value, { accepted: true }, JSON.stringify(sent));

  await waitFor(async () => (await session.execute(`return window.__turns;`)).some(
    (t) => t.kind === "events" && t.events.some((e) => e.type === "run_end")), "the end of the turn");
  const turns = await session.execute(`return window.__turns.filter((t) => t.agentId === arguments[0]);`, [agentId]);
  const message = turns.find((t) => t.kind === "events" && t.events[0]?.type === "message_end");
  assert.equal(message.events[0].entry.text, "hello");
  const statuses = await waitFor(async () => {
    const seen = await session.execute(`return window.__statuses;`);
    return seen.at(-1) === "idle" && seen;
  }, "idle after the turn");
  assert.ok(statuses.indexOf("working") > 0 && statuses.lastIndexOf("idle") > statuses.indexOf("working"), statuses.join());

  const [pid] = agentPids();
  assert.ok(pid, "the agent's process runs");
  process.kill(pid, "SIGKILL");
  await waitFor(async () => (await session.execute(`return window.__statuses;`)).at(-1) === "interrupted", "interrupted");

  const again = await invoke("agent_start", { sessionId, req: { agentId } });
  assert.ok(again.value, JSON.stringify(again));
  await waitFor(async () => agentPids().length === 1, "a new process");
  // The new process logs its own init line a moment after it starts.
  const inits = () => fs.readFileSync(path.join(agentDir, "log"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((l) => l.t === "init");
  await waitFor(async () => inits().length === 2, "the new process's init line");
  assert.equal(inits().at(-1).settings.lastExit, "crash");

  assert.ok(!(await invoke("session_close", { sessionId })).error);
  assert.deepEqual(agentPids(), [], "closing the session stops the agent");
});
