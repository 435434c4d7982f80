// End to end through the account screen of the real app, run from a copy of
// the install folder: the devices tab marks the app's own sign-in, a
// command-line sign-in is approved by its typed code, and an update found by
// "Check for updates" is installed from the update sheet with a restart into
// the new version, while one with a bad signature installs nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, startBackend, waitFor } from "../support/world.mjs";
import { inspectorOf, publish, releaseKit } from "../support/updates.mjs";
import { appears, clickButton, click, pressWhenReady, settled, signIn, textOf, type } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
let backend;
let world;
let kit;
let env;
let session;
const drivers = [];

async function call(method, route, { token, body } = {}) {
  const res = await fetch(`${backend.base}${route}`, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

// The account screen's tab of that name, from the sidebar.
const openAccount = async (s, tab = "Account") => {
  await clickButton(s, "Account & settings", '//*[@id="project-nav"]');
  assert.equal(await appears(s, '[role="tab"]', tab), true);
  await clickButton(s, tab);
};
const sheet = (label) => `.stack-sheet-panel[aria-label="${label}"]`;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("account");
  kit = releaseKit(binary, world.root);
  env = {
    ...process.env,
    ...world.env,
    PELLORA_API_BASE: backend.base,
    PELLORA_UPDATE_ENDPOINT: `${backend.base}/download/update/{{target}}-{{arch}}.json`,
    PELLORA_UPDATE_PUBKEY: kit.pubkey,
  };
  drivers.push(await startDriver(env));
  session = await Session.create(drivers[0].base, kit.installed);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => {
  drivers.forEach((d) => d.stop());
  if (world) {
    for (const pid of appPids(kit?.installed ?? binary, world.env.XDG_RUNTIME_DIR))
      try { process.kill(pid, "SIGTERM"); } catch {}
    world.remove();
  }
  backend?.child.kill();
});

test("the devices tab marks the app's own sign-in as this device", async () => {
  // Two more sign-ins of the account: a password one and a command line.
  const other = await call("POST", "/auth/native/password", { body: { email: EMAIL, password: PASSWORD } });
  const cli = await call("POST", "/auth/cli/sessions", { token: other.body.accessToken });
  assert.equal(cli.status, 201);

  await openAccount(session, "Signed-in devices");
  assert.equal(await appears(session, `[data-device="${cli.body.session.id}"]`), true);
  const rows = await session.execute(
    `return [...document.querySelectorAll('[data-testid="device-list"] [data-device]')]
       .map((row) => [row.dataset.device, row.textContent.includes("This device")]);`,
  );
  const mine = rows.filter(([, current]) => current).map(([id]) => id);
  assert.equal(rows.length, 3);
  assert.equal(mine.length, 1);
  assert.ok(![other.body.session.id, cli.body.session.id].includes(mine[0]));
});

test("a command-line sign-in is approved by its code, typed loosely and shown formatted", async () => {
  const made = (await call("POST", "/__control/auth/cli-requests", { body: { requester: { clientName: "pellora-cli", clientVersion: "1.4.2" } } })).body;
  await openAccount(session, "CLI & agents");
  await click(session, "#approve-cli");
  const panel = sheet("Approve a CLI sign-in");
  assert.equal(await appears(session, `${panel} input`), true);
  await settled(session);

  const typed = `${made.code.slice(0, 4).toLowerCase()} ${made.code.slice(4).toLowerCase()}`;
  const field = await type(session, `${panel} input`, typed);
  assert.equal(await session.command("GET", `/element/${field}/property/value`), made.userCode);
  await session.command("POST", `/element/${field}/value`, { text: "\uE007" });  // Enter
  assert.equal(await appears(session, `${panel} h2, ${panel} h3`, "Allow this CLI to use your account?"), true);
  assert.ok((await textOf(session, panel)).includes(`Code ${made.userCode}`));

  await clickButton(session, "Approve sign-in", `//*[@aria-label="Approve a CLI sign-in"]`);
  assert.equal(await appears(session, '[data-testid="workspace-notice"]', "CLI signed in."), true);
  assert.equal((await call("GET", `/__control/auth/cli-requests/${made.code}`)).body.status, "approved");
});

// Beside two more suites (load 30–58), the download, check and unpack of
// about 100 MB outlasted half of this limit.
test("an update found from the account screen installs from the update sheet and restarts into the new version", { timeout: 480000 }, async () => {
  await publish(backend.base, { version: "0.1.242", notes: "Faster starts", secretKey: kit.secretKey,
                                packagePath: kit.buildPackage("0.1.241", "0.1.242", path.join(world.root, "good.zip")) });
  await openAccount(session);
  assert.equal(await appears(session, '[data-testid="app-version"]', "0.1.241"), true);
  await clickButton(session, "Check for updates");
  assert.equal(await appears(session, '[data-testid="update-item"]', "Update to 0.1.242"), true);

  await click(session, '[data-testid="update-item"]');
  const panel = sheet("Update Pellora");
  assert.equal(await appears(session, `${panel} [data-testid="update-version"]`, "0.1.242"), true);
  await settled(session);
  assert.ok((await textOf(session, panel)).includes("Faster starts"));

  const [pid] = appPids(kit.installed, world.env.XDG_RUNTIME_DIR);
  const inspector = inspectorOf(pid);
  const link = path.join(world.env.PELLORA_DATA_DIR, "bin", "pellora");
  fs.rmSync(link, { force: true });
  await clickButton(session, "Install and restart", `//*[@aria-label="Update Pellora"]`);
  // The whole install (about 100 MB downloaded, checked and unpacked) comes
  // first: on a machine busy with other work it outlasted a minute.
  await waitFor(() => fs.existsSync(link), "the restarted app's start-up", 1800);
  assert.deepEqual(kit.strays(), []);

  drivers.push(await startDriver(env, [`--target=${inspector}`]));
  session = await Session.create(drivers.at(-1).base, kit.installed);
  assert.equal(await appears(session, '[data-testid="workspace"]'), true);  // still signed in
  await openAccount(session);
  assert.equal(await appears(session, '[data-testid="app-version"]', "0.1.242"), true);
});

// Beside two more suites (load 30–58), the download and check of about
// 100 MB outlasted half of this limit.
test("an update whose signature does not match its package shows why in the sheet and installs nothing", { timeout: 240000 }, async () => {
  const digest = () => crypto.createHash("sha256").update(fs.readFileSync(kit.installed)).digest("hex");
  const before = digest();
  await publish(backend.base, { version: "0.1.243", secretKey: kit.secretKey, badSignature: true,
                                packagePath: kit.buildPackage("0.1.242", "0.1.243", path.join(world.root, "bad.zip")) });
  await openAccount(session);
  await clickButton(session, "Check for updates");
  assert.equal(await appears(session, '[data-testid="update-item"]', "Update to 0.1.243"), true);
  await click(session, '[data-testid="update-item"]');
  const panel = sheet("Update Pellora");
  assert.equal(await appears(session, `${panel} [data-testid="update-version"]`, "0.1.243"), true);
  // Pressed until the sheet shows the install under way or its refusal: a
  // single press that didn't take left the case waiting 100 s for a refusal
  // that never came (the sheet ignores a press while its state moves).
  await pressWhenReady(session, "Install and restart", { scope: panel, done: `${panel} [role="status"], ${panel} [role="alert"]` });

  // The whole package is downloaded and checked first: slow with other apps
  // running, so the refusal gets several of the page's ten-second waits.
  let refused = false;
  for (let i = 0; i < 5 && !refused; i++)
    refused = await appears(session, `${panel} [role="alert"]`,
      "The downloaded update failed its signature check, so it was not installed.");
  assert.equal(refused, true);
  assert.equal(digest(), before);
  assert.deepEqual(kit.strays(), []);
  assert.equal(await textOf(session, '[data-testid="app-version"]'), "0.1.242");
});
