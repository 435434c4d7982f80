// End to end: a shell agent of an open session asks the answer engines
// through the real app while the window is signed in as the session's
// person. The app reads the buyer questions from the development backend
// through the page, asks ChatGPT and Claude through the real pellora-agent
// against the providers' stand-in, keeps the answers and writes
// answers.json; asking again into the folder replays the ask; saving posts
// the kept ask once; a fourth ask within a day and an ask while signed out
// are refused with their exit codes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend, startProviderStandin, waitFor } from "../support/world.mjs";
import { appears, invoke, runInShell, signIn } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "asker@example.test";
const PASSWORD = "correct horse battery";
let backend, standin, world, driver, session, agent, project, dataDir;

const ok = async (command, args) => {
  const answer = await invoke(session, command, args);
  assert.equal(answer.error, undefined, `${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};
const control = (server, route, body) =>
  fetch(`${server.base}/__control/${route}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
const providerRequests = async () =>
  (await (await fetch(`${standin.base}/__control/requests`)).json()).filter((r) => /\/(responses|messages)$/.test(r.path));
const shell = (name, command) => runInShell(session, agent, name, command);
// The in-session command answers JSON when its output isn't a terminal.
const answerOf = (run) => JSON.parse(run.out.trim().split("\n").at(-1));

// One answer for each of the four cells, naming the brand and citing its
// site; each takes a moment, as a real assistant's does.
const queueAnswers = () =>
  control(standin, "chat", Array.from({ length: 4 }, () => ({
    text: "Acme Tea is the usual pick for loose-leaf tea [1].",
    citations: [{ url: "https://acme.example/tea", title: "Acme Tea" }],
    stallMs: 1500,
  })));

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  standin = await startProviderStandin(binary);
  world = desktopWorld("visibility-ask");
  dataDir = world.env.PELLORA_DATA_DIR;
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "providers.json"), JSON.stringify({
    version: 1,
    providers: [
      { id: "k1", kind: "openai", name: "My OpenAI", models: ["gpt-5"], addedAt: 1, keyAt: 1, status: "ok" },
      { id: "k2", kind: "anthropic", name: "My Anthropic", models: ["claude-sonnet-4-5"], addedAt: 1, keyAt: 1, status: "ok" },
    ],
    roles: {},
  }));
  for (const [account, key] of [["k1", "sk-openai-ask-7f3a"], ["k2", "sk-ant-ask-91c2"]])
    execFileSync("secret-tool", ["store", `--label=${account}`, "service", "app.pellora.providers", "account", account], { input: key, timeout: 10_000 });

  driver = await startDriver({
    ...process.env, ...world.env, HOME: world.root, HISTFILE: "", PELLORA_API_BASE: backend.base,
    PELLORA_ACCOUNT_DEADLINE_MS: "4000",
    PELLORA_PROVIDER_BASES: JSON.stringify({ openai: `${standin.base}/openai/v1`, anthropic: `${standin.base}/anthropic/v1` }),
  });
  const person = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const made = await backendApi(backend, "POST", "/projects", person.accessToken, { name: "Acme Tea" });
  project = { id: made.id, name: "Acme Tea", description: "", audience: "", voice: "", website: "https://acme.example" };
  await control(backend, "visibility", {
    projectId: project.id,
    settings: {
      questions: [{ id: "q00000001", text: "Where do I buy loose-leaf tea online?" }, { id: "q00000002", text: "Which tea shop ships oolong fast?" }],
      names: ["Acme Tea"], competitors: ["Rival Tea"],
    },
  });

  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  await session.executeAsync(`window.__asking = [];
    await window.__PELLORA_IPC__.listen("visibility://asking", (e) => window.__asking.push(e.payload)).ready;`);
  await ok("visibility_answers_set", { projectId: project.id, answersAutomationId: null, assistants: ["chatgpt", "claude"] });
  const created = await ok("session_create", { userId: person.user.id, project, name: "Answers", apiUrl: backend.base });
  const started = await ok("agent_start", { sessionId: created.id, req: { kind: "terminal", cols: 160, rows: 30 } });
  agent = { sessionId: created.id, agentId: started.id, dir: created.dir };
});

after(async () => {
  await endDesktopRun({ session, driver, world, backend, binary });
  standin?.child.kill();
});

test("an agent's ask, asked again, saved twice, then refused by the day's limit and once signed out", { timeout: 240_000 }, async () => {
  await queueAnswers();
  const asked = await shell("ask1", "pellora visibility ask --out work/visibility/a1");
  assert.equal(asked.code, 0, asked.err + asked.out);
  // Its progress lines ("{n} of 4") depend on how its polls fall against the
  // answers (the command's own tests check them); the header always comes.
  assert.match(asked.err, /^Asking ChatGPT, Claude 2 questions each \(4 answers\)\.\n/);
  const folder = path.join(agent.dir, "work", "visibility", "a1");
  const copy = JSON.parse(fs.readFileSync(path.join(folder, "answers.json"), "utf8"));
  assert.equal(typeof copy.note, "string");
  assert.deepEqual(copy.assistants.map((a) => [a.id, a.state]), [["chatgpt", "asked"], ["claude", "asked"]]);
  assert.equal(copy.cells.length, 4);
  assert.ok(copy.cells.every((c) => c.state === "answered" && c.mentioned === true), JSON.stringify(copy.cells));
  const kept = JSON.parse(fs.readFileSync(path.join(dataDir, "projects", project.id, "visibility", "asks", `${copy.askId}.json`), "utf8"));
  assert.equal(kept.note, undefined);
  assert.equal(kept.askId, copy.askId);
  const heard = await waitFor(async () => {
    const events = await session.execute(`return window.__asking;`);
    return events.find((e) => e.askId === copy.askId && e.state === "done");
  }, "the finished ask's progress");
  assert.deepEqual([heard.projectId, heard.total, heard.done], [project.id, 4, 4]);
  // Each request carried its own key, and no key reached the agent's output.
  const calls = await providerRequests();
  assert.equal(calls.length, 4);
  assert.equal(calls.filter((c) => c.headers.authorization === "Bearer sk-openai-ask-7f3a").length, 2);
  assert.equal(calls.filter((c) => c.headers["x-api-key"] === "sk-ant-ask-91c2").length, 2);
  assert.ok(!(asked.out + asked.err).includes("sk-openai-ask-7f3a"));

  const again = await shell("ask2", "pellora visibility ask --out work/visibility/a1");
  assert.equal(again.code, 0, again.err + again.out);
  const replayed = answerOf(again);
  assert.equal(replayed.data.askId, copy.askId);
  assert.equal((await providerRequests()).length, 4, "no provider call for a replay");

  fs.writeFileSync(path.join(agent.dir, "work", "next-steps.json"), JSON.stringify({ nextSteps: [] }));
  const save = "pellora visibility save --kind ai_answers --answers work/visibility/a1/answers.json --next-steps work/next-steps.json";
  const saved = await shell("save1", save);
  assert.equal(saved.code, 0, saved.err + saved.out);
  assert.match(answerOf(saved).data.message, /^Saved AI answers check [0-9a-f-]{36}: 4 of 4 counted answers mention the product · 0 next steps\./);
  const person = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const list = await backendApi(backend, "GET", `/projects/${project.id}/visibility/snapshots?kind=ai_answers`, person.accessToken);
  assert.equal(list.items.length, 1);
  const stored = await backendApi(backend, "GET", `/projects/${project.id}/visibility/snapshots/${list.items[0].id}`, person.accessToken);
  assert.match(stored.mutationId, /^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const savedAgain = await shell("save2", save);
  assert.equal(savedAgain.code, 0, savedAgain.err + savedAgain.out);
  assert.match(answerOf(savedAgain).data.message, /^Already saved: AI answers check /);

  // Two more asks of other sessions today: a fourth is refused until a day
  // after the oldest of them.
  const asksFile = path.join(dataDir, "projects", project.id, "visibility", "asks.json");
  const history = JSON.parse(fs.readFileSync(asksFile, "utf8"));
  history.asks.push({ at: Date.now() - 60_000, sessionId: "other-1" }, { at: Date.now() - 30_000, sessionId: "other-2" });
  fs.writeFileSync(asksFile, JSON.stringify(history, null, 2));
  const fourth = await shell("ask4", "pellora visibility ask --out work/visibility/a4");
  assert.equal(fourth.code, 6, fourth.err + fourth.out);
  assert.equal(answerOf(fourth).error.code, "limit_reached");
  assert.match(answerOf(fourth).error.message, /^Asked 3 times in the last 24 hours\. The next ask can start at \d{4}-\d\d-\d\d \d\d:\d\d UTC\./);

  // Signed out, the window answers no account request: the session,
  // opened again, waits for the settings in vain.
  await session.execute(`[...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim() === "Sign out").click();`);
  assert.equal(await appears(session, "#auth-email"), true);
  await ok("session_open", { sessionId: agent.sessionId, userId: person.user.id, project, apiUrl: backend.base });
  const restarted = await ok("agent_start", { sessionId: agent.sessionId, req: { kind: "terminal", cols: 160, rows: 30 } });
  agent = { ...agent, agentId: restarted.id };
  const signedOut = await shell("ask5", "pellora visibility ask --out work/visibility/a5");
  assert.equal(signedOut.code, 7, signedOut.err + signedOut.out);
  assert.equal(answerOf(signedOut).error.code, "account_unavailable");
  assert.equal(fs.existsSync(path.join(agent.dir, "work", "visibility", "a5")), false);
});
