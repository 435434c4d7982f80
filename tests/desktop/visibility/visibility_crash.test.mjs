// A crash during an apply loses nothing, through the real app: twenty times,
// the page asks to apply a stored twenty-change proposal to a plain site
// folder and the app is killed 0–50 ms later. After each restart every site
// file holds either what it held before or what was applied, the stored
// proposal says which, nothing else lies in the folder, and an apply then
// works. One world serves every round.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, endDesktopRun, waitFor } from "../support/world.mjs";
import { invoke } from "../support/page.mjs";
import { sha256, snapshotId as newSnapshotId } from "../support/visibility_world.mjs";

const binary = process.env.PELLORA_BIN;
const ROUNDS = 20;
const FILES = Array.from({ length: 20 }, (_, i) => `pages/page-${String(i).padStart(2, "0")}.html`);
let world;
let driver;
let session;
let site;
let visibility;

const ok = async (command, args) => {
  const answer = await invoke(session, command, args);
  assert.equal(answer.error, undefined, `${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

const read = (file) => fs.readFileSync(path.join(site, file), "utf8");
const stored = (snapshot) => JSON.parse(fs.readFileSync(path.join(visibility, "proposals", snapshot, "proposal.json"), "utf8"));
const siteListing = () => fs.readdirSync(site, { recursive: true }).map(String).sort();

// A proposal as an agent's would be stored: every file gets `text(file)`.
function storeProposal(text) {
  const snapshot = newSnapshotId();
  const folder = path.join(visibility, "proposals", snapshot);
  fs.mkdirSync(path.join(folder, "files"), { recursive: true });
  const changes = FILES.map((file, i) => {
    const id = `c${i}`;
    fs.writeFileSync(path.join(folder, "files", id), text(file));
    return {
      id, checkId: "seo.title", title: `Fix ${file}`, op: "modify", file, baseSha256: sha256(read(file)),
      sha256: sha256(text(file)), points: 3, state: "pending",
    };
  });
  fs.writeFileSync(path.join(folder, "proposal.json"), JSON.stringify({
    v: 1, projectId: "p1", snapshotId: snapshot, sessionId: "s1", agentId: "a1", proposedAt: Date.now(),
    siteFolder: site, git: false, branch: null, head: null, changes,
  }));
  return snapshot;
}

async function startApp() {
  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root });
  session = await Session.create(driver.base, binary);
  // The app settles a journal left by a killed apply off the main thread at
  // start; the checks read the folder after that.
  await waitFor(() => !fs.existsSync(path.join(visibility, "apply.json")), "the journal to be settled", 300);
}

async function killApp() {
  for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) process.kill(pid, "SIGKILL");
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end");
  try { await session.delete(); } catch {}
  driver.stop();
}

const acceptAll = (snapshot, digest) =>
  ({ projectId: "p1", snapshotId: snapshot, digest, decisions: FILES.map((_, i) => ({ changeId: `c${i}`, decision: "accept" })) });

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("visibility-crash");
  site = path.join(world.root, "site");
  fs.mkdirSync(path.join(site, "pages"), { recursive: true });
  site = fs.realpathSync(site);
  for (const file of FILES) fs.writeFileSync(path.join(site, file), `<title>${file} as made</title>\n`);
  visibility = path.join(world.env.PELLORA_DATA_DIR, "projects", "p1", "visibility");
  await startApp();
  await ok("visibility_config_set", { projectId: "p1", automationId: null, siteFolder: site });
});

after(() => endDesktopRun({ session, driver, world, binary }));

test("an apply killed at any moment leaves each file as it was or as applied, and the next apply works", { timeout: 600_000 }, async () => {
  const listing = siteListing();
  const outcomes = { applied: 0, untouched: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const before = Object.fromEntries(FILES.map((file) => [file, read(file)]));
    const text = (file) => `<title>${file} after round ${round}</title>\n${"<p>Loose-leaf tea.</p>\n".repeat(round * 40)}`;
    const snapshot = storeProposal(text);
    const { digest } = (await ok("visibility_state", { projectId: "p1" })).proposals.find((p) => p.snapshotId === snapshot);

    // Asked from the page, not awaited: the app dies while it works.
    await session.execute(`window.__PELLORA_IPC__.invoke("visibility_apply", arguments[0]).catch(() => {}); return true;`, [acceptAll(snapshot, digest)]);
    await new Promise((resolve) => setTimeout(resolve, Math.floor(Math.random() * 51)));
    await killApp();
    await startApp();

    const states = stored(snapshot).changes.map((change) => change.state);
    const applied = states[0] === "accepted";
    assert.deepEqual(states, FILES.map(() => (applied ? "accepted" : "pending")), `round ${round}: one apply decides all or none`);
    for (const file of FILES) assert.equal(read(file), applied ? text(file) : before[file], `round ${round}: ${file}`);
    assert.deepEqual(siteListing(), listing, `round ${round}: nothing else in the site folder`);
    outcomes[applied ? "applied" : "untouched"] += 1;

    if (!applied) {
      const fresh = (await ok("visibility_state", { projectId: "p1" })).proposals.find((p) => p.snapshotId === snapshot);
      assert.equal(fresh.changes.every((change) => change.fits), true, `round ${round}: the changes still fit`);
      const done = await ok("visibility_apply", acceptAll(snapshot, fresh.digest));
      assert.equal(done.accepted.length, FILES.length);
      for (const file of FILES) assert.equal(read(file), text(file), `round ${round}: ${file} applied after the restart`);
    }
    if (round === ROUNDS - 1) {
      await ok("visibility_undo", { projectId: "p1", snapshotId: snapshot, changeId: "c0" });
      assert.equal(read(FILES[0]), before[FILES[0]], "undo puts the original bytes back");
    }
  }
  console.log(`killed applies: ${outcomes.applied} had been saved, ${outcomes.untouched} were taken back or never began`);
});
