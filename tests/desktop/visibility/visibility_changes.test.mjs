// End to end: site changes proposed by a shell agent of an open session and
// decided from the page of the real app. The agent reads its context and
// hands in a two-change proposal with the in-session command; the page hears
// the panel view made for it, reads the proposal's state and one change,
// accepts one change and declines the other in a plain site folder, undoes
// the written one, and an apply into a git site folder makes its branch with
// the person's checkout untouched.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, endDesktopRun, waitFor } from "../support/world.mjs";
import { invoke, runInShell } from "../support/page.mjs";
import { sha256, snapshotId as newSnapshotId } from "../support/visibility_world.mjs";

const binary = process.env.PELLORA_BIN;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "https://acme.example" };
let world;
let driver;
let session;
let agent;

const git = (repo, ...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" }).trim();

const ok = async (command, args) => {
  const answer = await invoke(session, command, args);
  assert.equal(answer.error, undefined, `${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

// work/visibility/p in the session folder: a manifest and the new texts.
// `base` reads a file's current text (null for a new file).
function writeProposal(snapshotId, changes, base) {
  const folder = path.join(agent.dir, "work", "visibility", "p");
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  const manifest = changes.map(({ id, file, text, checkId }) => {
    fs.writeFileSync(path.join(folder, `${id}.html`), text);
    const old = base(file);
    return {
      id, checkId, title: `Fix ${file}`, summary: "A clearer page.", why: "Assistants quote it.", what: "A better title.",
      impact: "high", points: 5, op: old === null ? "create" : "modify", file, baseSha256: old === null ? null : sha256(old),
      content: `${id}.html`,
    };
  });
  fs.writeFileSync(path.join(folder, "proposal.json"), JSON.stringify({ v: 1, projectId: project.id, snapshotId, changes: manifest }));
}

const propose = () => runInShell(session, agent, `propose-${Date.now()}`, "pellora visibility propose work/visibility/p");
const setSiteFolder = (siteFolder) => ok("visibility_config_set", { projectId: project.id, automationId: null, siteFolder });

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("visibility-changes");
  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, HISTFILE: "" });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__panel = [];
    await window.__PELLORA_IPC__.listen("session://panel", (e) => window.__panel.push(e.payload)).ready;`);
  const created = await ok("session_create", { userId: "u1", project, name: "Audit", apiUrl: "http://127.0.0.1:9" });
  const started = await ok("agent_start", { sessionId: created.id, req: { kind: "terminal", cols: 160, rows: 30 } });
  agent = { sessionId: created.id, agentId: started.id, dir: created.dir };
});

after(() => endDesktopRun({ session, driver, world, binary }));

test("an agent's proposal decided in a plain site folder: accept, decline and undo", { timeout: 180_000 }, async () => {
  fs.mkdirSync(path.join(world.root, "site"));
  const site = fs.realpathSync(path.join(world.root, "site"));
  const original = "<title>Acme</title>\n";
  fs.writeFileSync(path.join(site, "index.html"), original, { mode: 0o640 });
  await setSiteFolder(site);

  const context = await runInShell(session, agent, "context", "pellora visibility context --json");
  assert.equal(context.code, 0, context.err + context.out);
  const told = JSON.parse(context.out);
  assert.equal(told.ok, true);
  assert.deepEqual(
    [told.data.projectId, told.data.website, told.data.setUp, told.data.siteFolder, told.data.folder.exists, told.data.folder.git],
    ["p1", "https://acme.example", true, site, true, false],
  );
  assert.deepEqual([told.data.declined, told.data.accepted, told.data.dismissed], [[], [], []]);

  const snapshotId = newSnapshotId();
  const applied = "<title>Acme · Loose-leaf tea from Da Lat</title>\n";
  const created = "<title>About Acme</title>\n";
  writeProposal(snapshotId, [
    { id: "c1", file: "index.html", text: applied, checkId: "seo.title" },
    { id: "c2", file: "about/index.html", text: created, checkId: "seo.about" },
  ], (file) => (fs.existsSync(path.join(site, file)) ? fs.readFileSync(path.join(site, file), "utf8") : null));
  const proposed = await propose();
  assert.equal(proposed.code, 0, proposed.err + proposed.out);
  const answer = JSON.parse(proposed.out).data;
  assert.match(answer.message, /^Proposed 2 changes in the pellora panel\. The person reviews them in Visibility/);
  assert.deepEqual([answer.snapshotId, answer.changes, answer.superseded, answer.view.name], [snapshotId, 2, [], `visibility-${snapshotId}`]);
  const heard = await waitFor(async () => {
    const events = await session.execute(`return window.__panel;`);
    return events.find((e) => e.view?.name === `visibility-${snapshotId}`);
  }, "the panel event");
  assert.deepEqual([heard.sessionId, heard.reason], [agent.sessionId, "created"]);
  // Nothing was written yet.
  assert.equal(fs.readFileSync(path.join(site, "index.html"), "utf8"), original);

  const state = await ok("visibility_state", { projectId: "p1" });
  assert.equal(state.pending, 2);
  const [entry] = state.proposals;
  assert.deepEqual([entry.snapshotId, entry.state, entry.sameFolder, entry.git], [snapshotId, "pending", true, false]);
  assert.deepEqual(entry.changes.map((c) => [c.id, c.state, c.fits]), [["c1", "pending", true], ["c2", "pending", true]]);

  const detail = await ok("visibility_change", { projectId: "p1", snapshotId, changeId: "c1" });
  assert.deepEqual([detail.base, detail.baseSource, detail.content, detail.digest], [original, "folder", applied, entry.digest]);

  const decided = await ok("visibility_apply", {
    projectId: "p1", snapshotId, digest: entry.digest,
    decisions: [{ changeId: "c1", decision: "accept" }, { changeId: "c2", decision: "decline" }],
  });
  assert.deepEqual([decided.kind, decided.accepted, decided.declined, decided.branch], ["write", ["c1"], ["c2"], null]);
  assert.equal(fs.readFileSync(path.join(site, "index.html"), "utf8"), applied);
  assert.equal(fs.statSync(path.join(site, "index.html")).mode & 0o777, 0o640);
  assert.equal(fs.existsSync(path.join(site, "about")), false);
  const after = await ok("visibility_state", { projectId: "p1" });
  assert.equal(after.proposals[0].digest, decided.digest);
  assert.deepEqual(after.proposals[0].changes.map((c) => [c.id, c.state, c.undoable]), [["c1", "accepted", true], ["c2", "declined", undefined]]);
  assert.deepEqual(after.declined.map((d) => [d.checkId, d.file, d.changeId]), [["seo.about", "about/index.html", "c2"]]);

  const undone = await ok("visibility_undo", { projectId: "p1", snapshotId, changeId: "c1" });
  assert.equal(fs.readFileSync(path.join(site, "index.html"), "utf8"), original);
  const last = await ok("visibility_state", { projectId: "p1" });
  assert.equal(last.proposals[0].digest, undone.digest);
  assert.deepEqual(last.proposals[0].changes.map((c) => c.state), ["undone", "declined"]);
});

test("an apply into a git site folder commits on a new branch and leaves the checkout alone", { timeout: 180_000 }, async () => {
  const repo = path.join(world.root, "repo");
  fs.mkdirSync(repo);
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.name", "Mai");
  git(repo, "config", "user.email", "mai@example.test");
  const original = "<h1>Blog</h1>\n";
  fs.writeFileSync(path.join(repo, "blog.html"), original);
  git(repo, "add", "blog.html");
  git(repo, "commit", "-q", "-m", "Blog");
  const head = git(repo, "rev-parse", "HEAD");
  await setSiteFolder(fs.realpathSync(repo));

  const snapshotId = newSnapshotId();
  const applied = "<h1>Tea notes from Da Lat</h1>\n";
  writeProposal(snapshotId, [{ id: "b1", file: "blog.html", text: applied, checkId: "seo.heading" }], (file) => git(repo, "show", `HEAD:${file}`) + "\n");
  const proposed = await propose();
  assert.equal(proposed.code, 0, proposed.err + proposed.out);
  assert.match(JSON.parse(proposed.out).data.message, /^Proposed 1 change in the pellora panel\./);

  const state = await ok("visibility_state", { projectId: "p1" });
  const entry = state.proposals.find((p) => p.snapshotId === snapshotId);
  assert.deepEqual([entry.git, entry.sameFolder, entry.changes[0].fits], [true, true, true]);
  const decided = await ok("visibility_apply", {
    projectId: "p1", snapshotId, digest: entry.digest, decisions: [{ changeId: "b1", decision: "accept" }],
  });
  assert.equal(decided.kind, "commit");
  assert.match(decided.branch, /^pellora\/visibility-\d{4}-\d{2}-\d{2}$/);
  assert.equal(git(repo, "rev-parse", decided.branch), decided.commit);
  assert.equal(git(repo, "show", `${decided.branch}:blog.html`) + "\n", applied);
  // The person's checkout: same branch, commit, file and a clean status.
  assert.deepEqual([git(repo, "rev-parse", "--abbrev-ref", "HEAD"), git(repo, "rev-parse", "HEAD"), git(repo, "status", "--porcelain")], ["main", head, ""]);
  assert.equal(fs.readFileSync(path.join(repo, "blog.html"), "utf8"), original);
});
