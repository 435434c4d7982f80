// End to end: signing in to the development backend in the real app, with
// a password or through the browser (back through the loopback listener or
// a pellora:// link), and staying signed in across restarts with the tokens
// in the secret store.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, startBackend, waitFor } from "../support/world.mjs";
import { pressWhenReady } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = process.env.PELLORA_DATA_DIR;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
let backend;
let driver;
let lonelyDriver;
const worlds = [];

before(async () => {
  assert.ok(binary && dataDir, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  // Runtime folders of their own: an app of another test file holding the
  // one-instance socket would take these apps' starts as second starts.
  const runtime = (name) => {
    const dir = `${dataDir}-${name}`;
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  };
  driver = await startDriver({ ...process.env, PELLORA_API_BASE: backend.base, XDG_RUNTIME_DIR: runtime("runtime") });
  // An app whose session bus leads nowhere: no secret store answers.
  lonelyDriver = await startDriver({
    ...process.env,
    PELLORA_API_BASE: backend.base,
    PELLORA_DATA_DIR: `${dataDir}-no-secrets`,
    XDG_RUNTIME_DIR: runtime("no-secrets-runtime"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${dataDir}-no-bus`,
  });
});

after(() => {
  driver?.stop();
  lonelyDriver?.stop();
  for (const world of worlds) {
    world.drivers.forEach((d) => d.stop());
    // A restarted app is no longer its driver's: end it by its own id.
    for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) try { process.kill(pid, "SIGTERM"); } catch {}
    world.remove();
  }
  backend?.child.kill();
});

// Waits in the page until the selector matches; true when it did.
const appears = async (session, css) =>
  (await session.executeAsync(
    `for (let i = 0; i < 200; i++) {
       if (document.querySelector(arguments[0])) return true;
       await new Promise((r) => setTimeout(r, 50));
     }
     return false;`,
    [css],
  )).value;

async function type(session, css, text) {
  const element = await session.findElement(css);
  await session.command("POST", `/element/${element}/value`, { text });
}

async function click(session, css) {
  const element = await session.findElement(css);
  await session.command("POST", `/element/${element}/click`, {});
}

async function signIn(session) {
  assert.equal(await appears(session, "#auth-email"), true);
  await type(session, "#auth-email", EMAIL);
  await type(session, "#auth-password", PASSWORD);
  await click(session, 'form button[type="submit"]');
  assert.equal(await appears(session, '[data-testid="workspace"]'), true);
}

test("a password sign-in survives a restart, with the tokens in the secret store and not in session.json", async () => {
  let session = await Session.create(driver.base, binary);
  try {
    await signIn(session);
    const file = JSON.parse(fs.readFileSync(path.join(dataDir, "session.json"), "utf8"));
    assert.equal(file.session.tokensStored, true);
    assert.equal(file.session.user.email, EMAIL);
    assert.equal("accessToken" in file.session || "refreshToken" in file.session, false);
    const stored = await session.executeAsync(
      `return await window.__PELLORA_IPC__.invoke("auth_session_get", { userId: arguments[0] });`,
      [file.session.user.id],
    );
    assert.equal(typeof stored.value?.accessToken, "string");
    assert.equal(typeof stored.value?.refreshToken, "string");
  } finally {
    await session.delete();
  }

  session = await Session.create(driver.base, binary);
  try {
    assert.equal(await appears(session, '[data-testid="workspace"]'), true);
  } finally {
    await session.delete();
  }
});

async function control(route, body) {
  const response = await fetch(`${backend.base}/__control/${route}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200);
}

test("without a secret store the sign-in works, session.json is private, and sign-out and a refused renewal end it", async () => {
  const session = await Session.create(lonelyDriver.base, binary);
  const file = path.join(`${dataDir}-no-secrets`, "session.json");
  const savedSignIn = () => JSON.parse(fs.readFileSync(file, "utf8")).session;
  try {
    await signIn(session);
    const saved = savedSignIn();
    assert.equal(saved.user.email, EMAIL);
    assert.equal(typeof saved.accessToken, "string");
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);

    // Nothing names a secret, so sign-out needs no secret store.
    await session.execute(`[...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim() === "Sign out").click();`);
    assert.equal(await appears(session, "#auth-email"), true);
    assert.equal(savedSignIn(), undefined);

    // The backend refuses every renewal and the sign-in ends: the sign-in
    // screens again. The refusal comes first: the workspace's own calls
    // after the sign-in may still be on their way, and one that met the
    // expiry before the refusal would renew the sign-in for good.
    await signIn(session);
    await control("script", { path: "/auth/native/refresh", status: 401, body: { error: "invalid_refresh_token" }, times: -1 });
    await control("auth/expire-access", {});
    // Pressed through the sheets' quiet time after the sign-in, which drops a
    // click, until the refused renewal has brought the sign-in back.
    await pressWhenReady(session, "Account & settings", { scope: "#project-nav", done: ".project-reauth #auth-email" });
    assert.equal(await appears(session, ".project-reauth #auth-email"), true);
    assert.equal(savedSignIn(), undefined);
  } finally {
    await control("reset", {});
    await session.delete();
  }
});

// An app with a desktop of its own, whose browser records what it is given.
async function appInWorld(name) {
  const world = desktopWorld(name);
  worlds.push(world);
  world.env = { ...process.env, PELLORA_API_BASE: backend.base, ...world.env };
  world.drivers = [await startDriver(world.env)];
  world.session = await Session.create(world.drivers[0].base, binary);
  return world;
}

// Starts the Google sign-in in the page and answers the address the app
// handed to the desktop's browser.
async function startGoogleSignIn(world) {
  const config = await fetch(`${backend.base}/__control/auth/config`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ googleAccount: EMAIL }),
  });
  assert.equal(config.status, 200);
  assert.equal(await appears(world.session, "#auth-email"), true);
  await world.session.execute(
    `[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Continue with Google")).click();`,
  );
  const [address] = await waitFor(() => world.opened().length > 0 && world.opened(), "the browser");
  return new URL(address);
}

// The backend's Google page sends the browser straight on to the app.
async function followGooglePage(address) {
  const page = await fetch(address, { redirect: "manual" });
  assert.equal(page.status, 302);
  return page.headers.get("location");
}

test("a restart through the process plug-in keeps the person signed in", async () => {
  const world = await appInWorld("restart");
  await signIn(world.session);
  const [pid] = appPids(binary, world.env.XDG_RUNTIME_DIR);
  const environ = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const inspector = environ.find((line) => line.startsWith("WEBKIT_INSPECTOR_SERVER=")).split("=")[1];
  const link = path.join(world.env.PELLORA_DATA_DIR, "bin", "pellora");
  fs.rmSync(link);
  // The page goes away with the old program, so the call never answers.
  world.session.executeAsync(`return await window.__PELLORA_IPC__.invoke("plugin:process|restart", {});`).catch(() => {});
  // A start on a machine busy with other work took over 10 s.
  await waitFor(() => fs.existsSync(link), "the restarted app's start-up", 600);
  assert.deepEqual(appPids(binary, world.env.XDG_RUNTIME_DIR), [pid]);

  // The same program, started afresh with the same inspector address.
  const attached = await startDriver(world.env, [`--target=${inspector}`]);
  world.drivers.push(attached);
  const again = await Session.create(attached.base, binary);
  assert.equal(await appears(again, '[data-testid="workspace"]'), true);
});

test("a browser sign-in comes back through the loopback listener", async () => {
  const world = await appInWorld("loopback");
  const address = await startGoogleSignIn(world);
  assert.equal(`${address.origin}${address.pathname}`, `${backend.base}/auth/native/google`);
  const port = address.searchParams.get("loopback_port");
  assert.match(port ?? "", /^\d+$/);

  const callback = new URL(await followGooglePage(address));
  assert.equal(`${callback.origin}${callback.pathname}`, `http://127.0.0.1:${port}/callback`);
  assert.equal(callback.searchParams.get("state"), address.searchParams.get("state"));
  const reached = await fetch(callback);
  assert.equal(reached.status, 200);
  assert.equal(await appears(world.session, '[data-testid="workspace"]'), true);
  const saved = JSON.parse(fs.readFileSync(path.join(world.env.PELLORA_DATA_DIR, "session.json"), "utf8")).session;
  assert.equal(saved.user.email, EMAIL);
  await world.session.delete();
});

test("a browser sign-in comes back through a link handed to a second start", async () => {
  const world = await appInWorld("deep-link");
  const address = await startGoogleSignIn(world);
  // Without a loopback port the backend's page returns through the app's link.
  address.searchParams.delete("loopback_port");
  const link = await followGooglePage(address);
  assert.match(link, /^pellora:\/\/auth\/callback\?/);

  const second = spawn(binary, [link], { env: world.env, stdio: "ignore" });
  assert.equal(await new Promise((resolve) => second.on("exit", resolve)), 0);
  assert.equal(await appears(world.session, '[data-testid="workspace"]'), true);
  assert.equal(appPids(binary, world.env.XDG_RUNTIME_DIR).length, 1);
  await world.session.delete();
});
