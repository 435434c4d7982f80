// End to end: a shell agent in an open session of the real app runs
// `pellora image generate`; the image provider (its key in the private
// keyring, its address a stand-in on this machine) makes the images, the
// command waits for them and the panel's record follows; a slow job is
// cancelled from the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-images`;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from("picture")]);
let driver;
let session;
let runtime;
let provider;
let answerDelay = 0;
const asked = [];

// The images endpoint of an OpenAI-style provider.
function startProvider() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        asked.push({ url: req.url, auth: req.headers.authorization, body: JSON.parse(body || "null") });
        // Unreferenced, so a held-back answer doesn't keep the test running.
        setTimeout(() => {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ data: [{ b64_json: png.toString("base64") }] }));
        }, answerDelay).unref();
      });
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  provider = await startProvider();
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "providers.json"), JSON.stringify({
    version: 1,
    providers: [{ id: "p-openai", kind: "openai", name: "OpenAI", addedAt: 1, status: "untested" }],
    roles: { image: { provider: "p-openai", model: "gpt-image-1" } },
  }));
  execFileSync("secret-tool", ["store", "--label=OpenAI", "service", "app.pellora.providers", "account", "p-openai"],
    { input: "sk-desktop-test", timeout: 10_000 });
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-images-run-"));
  fs.chmodSync(runtime, 0o700);
  driver = await startDriver({
    ...process.env,
    PELLORA_DATA_DIR: dataDir,
    XDG_RUNTIME_DIR: runtime,
    HISTFILE: "",
    PELLORA_PROVIDER_BASES: JSON.stringify({ openai: `http://127.0.0.1:${provider.address().port}` }),
  });
  session = await Session.create(driver.base, binary);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  provider?.closeAllConnections();
  provider?.close();
  if (runtime) fs.rmSync(runtime, { recursive: true, force: true });
});

const invoke = async (name, args) => {
  const answer = await session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`,
    [name, args]);
  assert.ok(!answer.error, `${name}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

// Runs a command line in the agent's shell, its outputs and exit code kept in
// files of the session folder.
async function run(sessionId, agentId, dir, name, command) {
  await invoke("agent_write", {
    sessionId, agentId,
    data: `${command} >${name}.out 2>${name}.err; echo $? >${name}.code\r`,
  });
  return async () => {
    const code = path.join(dir, `${name}.code`);
    await waitFor(() => fs.existsSync(code) && fs.readFileSync(code, "utf8").endsWith("\n"), `${name} to end`, 300);
    const read = (ext) => fs.readFileSync(path.join(dir, `${name}.${ext}`), "utf8");
    return { code: Number(read("code")), out: read("out"), err: read("err") };
  };
}

test("an agent's image command waits for its images, and a cancel in the panel ends a slow one", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Images", apiUrl: "http://127.0.0.1:9" });
  const sessionId = created.id;
  const agent = await invoke("agent_start", { sessionId, req: { kind: "terminal", cols: 120, rows: 30 } });

  const made = await (await run(sessionId, agent.id, created.dir, "cover",
    "pellora image generate --prompt cover --count 2 --name cover"))();
  assert.equal(made.code, 0, made.err + made.out);
  const lines = made.err.trim().split("\n");
  assert.match(lines[0], /^Generating 2 in the panel as “Images” \(OpenAI · gpt-image-1, /);
  assert.deepEqual(lines.slice(1), ["1 of 2 ready · work/images/cover-1.png", "2 of 2 ready · work/images/cover-2.png"]);
  const result = JSON.parse(made.out);
  assert.equal(result.ok, true);
  assert.deepEqual(result.data.job.files, ["work/images/cover-1.png", "work/images/cover-2.png"]);
  for (const file of result.data.job.files) assert.deepEqual(fs.readFileSync(path.join(created.dir, file)), png);
  assert.equal(asked.length, 2);
  assert.equal(asked[0].auth, "Bearer sk-desktop-test");
  assert.equal(asked[0].body.prompt, "cover");

  const shown = await invoke("session_get", { sessionId });
  const view = shown.views.find((v) => v.name === "cover");
  assert.equal(view.job.state, "done");
  assert.deepEqual(view.job.items.map((i) => i.state), ["done", "done"]);

  answerDelay = 60000;
  const slow = await run(sessionId, agent.id, created.dir, "slow", "pellora image generate --prompt slow --name slow");
  const slowView = await waitFor(async () => {
    const now = await invoke("session_get", { sessionId });
    return now.views.find((v) => v.name === "slow" && v.job?.items[0].state === "working");
  }, "the slow image to be working", 200);
  assert.equal(await invoke("image_cancel", { sessionId, viewId: slowView.id }), null);
  const cancelled = await slow();
  assert.equal(cancelled.code, 5, cancelled.err + cancelled.out);
  const error = JSON.parse(cancelled.out).error;
  assert.equal(error.code, "cancelled");
  assert.equal(error.message, "[pellora] You cancelled “Images” in the panel. 0 of 1 made. Don’t retry unless they ask.");

  await invoke("agent_stop", { sessionId, agentId: agent.id });
  await invoke("session_close", { sessionId });
});
