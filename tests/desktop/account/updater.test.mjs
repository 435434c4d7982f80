// End to end: the real app finds a newer signed update on the development
// backend, downloads and installs it into its own install folder (a copy of
// the build in a temporary folder), restarts into the new version, and
// refuses a package whose signature does not match, installing nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, startBackend, waitFor } from "../support/world.mjs";
import { inspectorOf, publish, releaseKit } from "../support/updates.mjs";

const binary = process.env.PELLORA_BIN;
let backend;
let world;
const drivers = [];

const digest = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
const invoke = (session, command, args = {}) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [command, args]);

// An install downloads, checks and unpacks the whole program (about 100 MB):
// on a busy machine that outlasts the driver's 30 s for a script, so the page
// keeps the command's answer and the test asks for it until it is there.
let installs = 0;
async function install(session, rid) {
  const key = `__install${++installs}`;
  await session.execute(
    `const [key, rid] = arguments;
     window.__PELLORA_IPC__.invoke("plugin:updater|download_and_install", { rid })
       .then((value) => (window[key] = { value }), (error) => (window[key] = { error: error instanceof Error ? String(error) : error }));`,
    [key, rid],
  );
  return waitFor(() => session.execute(`return window[arguments[0]] ?? null;`, [key]), "the install's answer", 1500);
}

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary);
  world = desktopWorld("updater");
});

after(() => {
  drivers.forEach((d) => d.stop());
  if (world) {
    for (const pid of appPids(path.join(world.root, "install", "pellora"), world.env.XDG_RUNTIME_DIR))
      try { process.kill(pid, "SIGTERM"); } catch {}
    world.remove();
  }
  backend?.child.kill();
});

// Beside two more suites (load 30–58), the download, check and unpack of
// about 100 MB outlasted half of this limit.
test("a newer signed update is installed with a restart, and a bad signature installs nothing", { timeout: 480000 }, async () => {
  const { installed, pubkey, secretKey, buildPackage, strays } = releaseKit(binary, world.root);
  await publish(backend.base, { version: "0.1.242", notes: "Faster starts", secretKey,
                                packagePath: buildPackage("0.1.241", "0.1.242", path.join(world.root, "good.zip")) });

  const env = {
    ...process.env,
    ...world.env,
    PELLORA_API_BASE: backend.base,
    PELLORA_UPDATE_ENDPOINT: `${backend.base}/download/update/{{target}}-{{arch}}.json`,
    PELLORA_UPDATE_PUBKEY: pubkey,
  };
  const driver = await startDriver(env);
  drivers.push(driver);
  const session = await Session.create(driver.base, installed);

  assert.equal((await invoke(session, "plugin:app|version")).value, "0.1.241");
  const found = (await invoke(session, "plugin:updater|check")).value;
  assert.equal(found.version, "0.1.242");
  assert.equal(found.currentVersion, "0.1.241");
  assert.equal(found.body, "Faster starts");

  // Read before the swap: afterwards the running program's own file is gone.
  const [pid] = appPids(installed, world.env.XDG_RUNTIME_DIR);
  const inspector = inspectorOf(pid);

  await session.execute(`window.__updateEvents = [];
    window.__PELLORA_IPC__.listen("updater://download", (e) => window.__updateEvents.push(e.payload));`);
  const done = await install(session, found.rid);
  assert.equal(done.error, undefined, String(done.error));
  const events = await session.execute(`return window.__updateEvents;`);
  assert.equal(events[0].event, "Started");
  assert.equal(events.at(-1).event, "Finished");
  const received = events.filter((e) => e.event === "Progress").reduce((sum, e) => sum + e.data.chunkLength, 0);
  assert.equal(received, events[0].data.contentLength);
  assert.deepEqual(strays(), []);

  // The restart executes the installed path, which now holds the new program.
  const link = path.join(world.env.PELLORA_DATA_DIR, "bin", "pellora");
  fs.rmSync(link, { force: true });
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke("plugin:process|restart", {});`).catch(() => {});
  // A start on a machine busy with other work took over 10 s.
  await waitFor(() => fs.existsSync(link), "the restarted app's start-up", 600);

  const attached = await startDriver(env, [`--target=${inspector}`]);
  drivers.push(attached);
  const again = await Session.create(attached.base, installed);
  assert.equal((await invoke(again, "plugin:app|version")).value, "0.1.242");

  // A package whose signature is not over its bytes: refused, nothing changes.
  const before = digest(installed);
  await publish(backend.base, { version: "0.1.243", secretKey, badSignature: true,
                                packagePath: buildPackage("0.1.242", "0.1.243", path.join(world.root, "bad.zip")) });
  const offered = (await invoke(again, "plugin:updater|check")).value;
  assert.equal(offered.version, "0.1.243");
  const refused = await install(again, offered.rid);
  assert.match(String(refused.error), /signature/i);
  assert.equal(digest(installed), before);
  assert.deepEqual(strays(), []);
  assert.equal((await invoke(again, "plugin:app|version")).value, "0.1.242");
});
