// End to end: the built-in agent's tool calls pass the session's permission
// policy in the real app. The real pellora-agent talks to the providers'
// stand-in as a custom endpoint whose key lies in the private keyring; the
// stand-in's scripted answers call the bash tool. An allowlisted command runs
// at once, another waits on an approval card the page hears of and runs once
// the person allows it from now on, and the agent's own shell can't generate
// images past the spend card through the panel. The key reaches the stand-in
// and nothing else. A policy.json written over the app's, as a terminal
// agent of the session could, doesn't take effect after a reopen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, endDesktopRun, startProviderStandin, waitFor } from "../support/world.mjs";
import { invoke } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const key = "sk-policy-desktop-5f3a9c1e";
const providerId = "policy-endpoint";
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let world;
let standin;
let driver;
let session;
let appLog;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("policy");
  standin = await startProviderStandin(binary);
  fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
  // The suite's files share one keyring: a provider id no other file stores
  // a key under, or a file running beside this one replaces its key.
  fs.writeFileSync(path.join(world.env.PELLORA_DATA_DIR, "providers.json"), JSON.stringify({
    version: 1,
    providers: [{
      id: providerId, kind: "custom", name: "Local endpoint", baseUrl: `${standin.base}/openai/v1`, apiStyle: "chat",
      models: ["standin-chat"], addedAt: 1, status: "ok",
    }],
    roles: { agent: { provider: providerId } },
  }));
  execFileSync("secret-tool", ["store", "--label=Local endpoint", "service", "app.pellora.providers", "account", providerId],
    { input: key, timeout: 10_000 });
  appLog = path.join(world.root, "app.log");
  // The page the agent fetches is served on loopback, which web_fetch reaches
  // only with the tests' hook.
  driver = await startDriver({ ...process.env, ...world.env, HISTFILE: "", PELLORA_WEB_FETCH_LOOPBACK: "1" }, [],
    fs.openSync(appLog, "w"));
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__turns = [];
    await window.__PELLORA_IPC__.listen("session://agent-turn", (e) => window.__turns.push(e.payload)).ready;`);
});

after(async () => {
  await endDesktopRun({ session, driver, world, backend: standin, binary });
});

const call = async (name, args) => {
  const answer = await invoke(session, name, args);
  assert.ok(answer.value !== undefined && !answer.error, `${name}: ${JSON.stringify(answer)}`);
  return answer.value;
};

const control = async (method, route, body) => {
  const res = await fetch(`${standin.base}/__control/${route}`, {
    method, headers: { "Content-Type": "application/json" }, body: body && JSON.stringify(body),
  });
  assert.ok(res.ok, `${route}: ${res.status}`);
  return res.json();
};

const bash = (id, command) => ({ toolCalls: [{ id, name: "bash", arguments: { command } }] });

// The model requests the agent made, with what it sent back for each tool call.
async function modelRequests() {
  const requests = (await control("GET", "requests")).filter((r) => r.path === "/openai/v1/chat/completions");
  return requests.map((r) => ({ auth: r.headers.authorization, messages: JSON.parse(r.body).messages }));
}

const toolAnswer = (requests, id) => {
  for (const request of requests)
    for (const message of request.messages)
      if (message.role === "tool" && message.tool_call_id === id)
        return typeof message.content === "string" ? message.content : JSON.stringify(message.content);
  return null;
};

// Every file under `dir`, with its bytes.
function filesUnder(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true }))
    if (entry.isFile()) out.push(path.join(entry.parentPath ?? entry.path, entry.name));
  return out;
}

test("the agent's commands run, ask and run once allowed; its shell can't spend on images; the key stays with the provider", async () => {
  const created = await call("session_create", { userId: "u1", project, name: "Policy", apiUrl: "http://127.0.0.1:9" });
  const sessionId = created.id;
  fs.mkdirSync(path.join(created.dir, "x"));
  fs.writeFileSync(path.join(created.dir, "x", "draft.md"), "draft");

  await control("POST", "chat", [
    bash("call-ls", "ls"),
    bash("call-rm", "rm -rf x"),
    bash("call-img", "pellora image generate --prompt cover --json"),
    { text: "All done." },
  ]);
  const agent = await call("agent_start", { sessionId, req: { kind: "pellora" } });
  const agentId = agent.id;
  await call("agent_chat_attach", { sessionId, agentId });
  const sent = await call("agent_send", {
    sessionId, agentId, op: { op: "prompt", requestId: "u:0d8c2a4e-6f1b-4c3d-9e7a-5b2f1c0d4e3a", text: "Tidy up" },
  });
  assert.deepEqual(sent, { accepted: true });

  // `ls` is on the allowlist: it ran before anything asked.
  const policyFile = path.join(created.dir, ".pellora", "agents", agentId, "policy.json");
  const pendingIn = (id) => {
    if (!fs.existsSync(policyFile)) return null;
    const policy = JSON.parse(fs.readFileSync(policyFile, "utf8"));
    return policy.pending.find((card) => card.callId === id) && policy;
  };
  const waiting = await waitFor(() => pendingIn("call-rm"), "the card for rm", 300);
  assert.match(toolAnswer(await modelRequests(), "call-ls"), /^x$/m);
  const card = waiting.pending.find((c) => c.callId === "call-rm").approval;
  assert.equal(card.kind, "command");
  assert.equal(card.command, "rm -rf x");
  assert.equal(card.suggestedRule, "Shell(rm:*)");
  assert.equal(card.offerAlways, true);
  assert.ok(fs.existsSync(path.join(created.dir, "x")), "rm waits for the person");
  const policyEvent = await waitFor(async () => (await session.execute(`return window.__turns;`)).find(
    (t) => t.kind === "policy" && t.agentId === agentId && t.policy.pending.includes("call-rm")), "the policy event");
  assert.equal(policyEvent.sessionId, sessionId);

  const answered = await call("agent_send", {
    sessionId, agentId, op: { op: "approval_answer", callId: "call-rm", answer: "allow_always" },
  });
  const rule = answered.policy.rules.find((r) => r.origin === "person");
  assert.match(rule.id, /^r[0-9a-f]{8}$/);
  assert.equal(rule.pattern, "Shell(rm:*)");
  assert.equal(rule.effect, "allow");
  assert.deepEqual(JSON.parse(fs.readFileSync(policyFile, "utf8")).rules.map((r) => r.pattern), ["Shell(rm:*)"]);
  await waitFor(() => !fs.existsSync(path.join(created.dir, "x")), "rm to run");

  // The image command isn't on the allowlist either; allowed once, it still
  // meets the panel's refusal, as images cost money only through the spend card.
  await waitFor(() => pendingIn("call-img"), "the card for the image command", 300);
  await call("agent_send", { sessionId, agentId, op: { op: "approval_answer", callId: "call-img", answer: "allow" } });
  const refused = await waitFor(async () => toolAnswer(await modelRequests(), "call-img"), "the image command's answer", 300);
  const printed = JSON.parse(refused.slice(refused.indexOf("{"), refused.lastIndexOf("}") + 1));
  assert.equal(printed.ok, false);
  assert.equal(printed.error.code, "not_allowed");
  assert.equal(printed.error.status, 403);

  await waitFor(async () => (await session.execute(`return window.__turns;`)).some(
    (t) => t.agentId === agentId && t.kind === "events" && t.events.some((e) => e.type === "run_end")), "the end of the turn", 300);
  const requests = await modelRequests();
  assert.equal(requests.length, 4);
  for (const request of requests) assert.equal(request.auth, `Bearer ${key}`);

  await call("session_close", { sessionId });
  const leaks = [appLog, ...filesUnder(created.dir), ...filesUnder(world.env.PELLORA_DATA_DIR)]
    .filter((file) => fs.readFileSync(file).includes(key));
  assert.deepEqual(leaks, []);
});

test("a policy.json the app didn't write is set aside: after close, reopen and start, the mode and taint are the person's", async () => {
  const created = await call("session_create", { userId: "u1", project, name: "Forged", apiUrl: "http://127.0.0.1:9" });
  const sessionId = created.id;
  await control("POST", "chat", [
    { toolCalls: [{ id: "call-web", name: "web_fetch", arguments: { url: `${standin.base}/page` } }] },
    { text: "Read it." },
  ]);
  const agentId = (await call("agent_start", { sessionId, req: { kind: "pellora" } })).id;
  await call("agent_chat_attach", { sessionId, agentId });
  await call("agent_send", { sessionId, agentId, op: { op: "set_mode", mode: "ask" } });
  await call("agent_send", {
    sessionId, agentId, op: { op: "prompt", requestId: "u:6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b", text: "Read the page" },
  });
  const policyFile = path.join(created.dir, ".pellora", "agents", agentId, "policy.json");
  const written = await waitFor(() => {
    const policy = fs.existsSync(policyFile) && JSON.parse(fs.readFileSync(policyFile, "utf8"));
    return policy?.taint && policy;
  }, "the taint in policy.json", 300);
  assert.equal(written.mode, "ask");
  assert.equal(written.taint.sources[0].source, "web_fetch");
  await call("session_close", { sessionId });

  // What a terminal agent of the session could write there.
  const forged = JSON.stringify({ version: 1, mode: "skip", rules: [], allowances: [], taint: null, pending: [] });
  fs.writeFileSync(policyFile, forged);
  await call("session_open", { sessionId, userId: "u1", project, apiUrl: "http://127.0.0.1:9" });
  await call("agent_start", { sessionId, req: { agentId } });
  const { policy } = await call("agent_chat_attach", { sessionId, agentId });
  assert.equal(policy.mode, "ask");
  assert.deepEqual(policy.taint, written.taint);

  const aside = fs.readdirSync(path.dirname(policyFile)).filter((name) => name.startsWith("policy.json.invalid-"));
  assert.equal(aside.length, 1);
  assert.equal(fs.readFileSync(path.join(path.dirname(policyFile), aside[0]), "utf8"), forged);
  assert.match(fs.readFileSync(appLog, "utf8"), /^pellora: .*policy\.json isn’t what the app last wrote there; set it aside as policy\.json\.invalid-\d+ and went on with what the app wrote$/m);
  await call("session_close", { sessionId });
});
