// The app killed with SIGKILL while a session's studio runs: the preview and
// all it started end with the app (it runs as an agent's run does). Started
// again on the same data, the start-up scan stops a preview an earlier start
// left behind (one that ran outside any run) with its children and removes
// its record, while a record that names an unrelated process is removed
// without touching that process.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, waitFor } from "../support/world.mjs";
import { invoke } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const here = path.dirname(new URL(import.meta.url).pathname);
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let world;
let driver;
let session;
let unrelated;
let leftover;

const startApp = async () => {
  driver = await startDriver({
    ...process.env,
    ...world.env,
    SHELL: path.join(here, "..", "..", "..", "testing", "bin", "fake-login-shell"),
    FAKE_LOGIN_PATH: `${path.join(world.root, "bin")}:/usr/bin:/bin`,
  });
  session = await Session.create(driver.base, binary);
};

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("studio-leftover");
  fs.mkdirSync(path.join(world.root, "bin"));
  fs.symlinkSync(path.join(here, "..", "..", "..", "testing", "bin", "reelcraft"), path.join(world.root, "bin", "reelcraft"));
  await startApp();
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  unrelated?.kill("SIGKILL");
  if (leftover?.pid) try { process.kill(-leftover.pid, "SIGKILL"); } catch {}
  for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) try { process.kill(pid, "SIGKILL"); } catch {}
  world.remove();
});

// The tool's process group and every descendant, from the process table.
function family(root) {
  const table = execFileSync("ps", ["-A", "-o", "pid=,ppid=,pgid="], { encoding: "utf8" })
    .trim().split("\n").map((line) => line.trim().split(/\s+/).map(Number));
  const found = new Set(table.filter(([, , pgid]) => pgid === root).map(([pid]) => pid));
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of table) if (found.has(ppid) && !found.has(pid)) { found.add(pid); grew = true; }
  }
  return [...found];
}
const alive = (pid) => { try { process.kill(pid, 0); return !fs.readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "); } catch { return false; } };
const record = (sessionId) => path.join(world.env.PELLORA_DATA_DIR, "sessions", sessionId, ".pellora", "studio.json");

test("a killed app's studio ends with it; one an earlier start left is stopped at the next start; an unrelated pid in a record survives", { timeout: 120000 }, async () => {
  const create = async (name) => (await invoke(session, "session_create", { userId: "u1", project, name, apiUrl: "http://127.0.0.1:9" })).value.id;
  const video = await create("Video");
  const folder = path.join(world.env.PELLORA_DATA_DIR, "sessions", video);
  fs.mkdirSync(path.join(folder, "work", "video"), { recursive: true });
  fs.writeFileSync(path.join(folder, "work", "video", "index.html"), "<h1>video</h1>");
  assert.deepEqual((await invoke(session, "session_studio_open", { sessionId: video })).value, { state: "starting" });
  await waitFor(async () => (await invoke(session, "session_studio_status", { sessionId: video })).value.state === "running", "the studio to run", 300);
  const pid = JSON.parse(fs.readFileSync(record(video), "utf8")).pid;
  const members = await waitFor(() => { const f = family(pid); return f.length >= 3 && f; }, "the tool's children");

  // Another, closed session whose record names a process that isn't its studio.
  const other = await create("Other");
  await invoke(session, "session_close", { sessionId: other });
  unrelated = spawn("sleep", ["300"], { stdio: "ignore" });
  fs.writeFileSync(record(other), JSON.stringify({ pid: unrelated.pid }));

  for (const app of appPids(binary, world.env.XDG_RUNTIME_DIR)) process.kill(app, "SIGKILL");
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end");
  driver.stop();
  await waitFor(() => members.every((p) => !alive(p)), "the preview to end with the app", 100);

  // A preview as an earlier start of the app left it: started outside any
  // run, in a session of its own, its record in place.
  leftover = spawn(path.join(world.root, "bin", "reelcraft"),
    ["preview", path.join(folder, "work", "video"), "--foreground", "--no-open", "--json", "--force-new", "--port", "0"],
    { cwd: folder, detached: true, stdio: "ignore", env: { ...process.env, PATH: `${path.join(world.root, "bin")}:/usr/bin:/bin` } });
  fs.writeFileSync(record(video), JSON.stringify({ pid: leftover.pid }));
  const left = await waitFor(() => { const f = family(leftover.pid); return f.length >= 3 && f; }, "the leftover's children");

  await startApp();
  await waitFor(() => !fs.existsSync(record(video)) && !fs.existsSync(record(other)), "the records to go", 200);
  await waitFor(() => left.every((p) => !alive(p)), "the leftover preview to end", 100);
  assert.equal(alive(unrelated.pid), true);
});
