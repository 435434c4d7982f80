// End to end: signing in to the development backend in the real app, and
// staying signed in across a restart with the tokens in the secret store.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { startDriver, Session } from "./webdriver.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = process.env.PELLORA_DATA_DIR;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
let backend;
let driver;
let lonelyDriver;

before(async () => {
  assert.ok(binary && dataDir, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  const program = path.join(path.dirname(binary), "..", "testing", "backend", "pellora-dev-backend");
  const child = spawn(program, ["--port", "0", "--seed-user", `${EMAIL}:${PASSWORD}`], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise((resolve, reject) => {
    child.once("error", reject);
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  backend = { child, base: line.replace(/^listening on /, "").trim() };
  driver = await startDriver({ ...process.env, PELLORA_API_BASE: backend.base });
  // An app whose session bus leads nowhere: no secret store answers.
  lonelyDriver = await startDriver({
    ...process.env,
    PELLORA_API_BASE: backend.base,
    PELLORA_DATA_DIR: `${dataDir}-no-secrets`,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${dataDir}-no-bus`,
  });
});

after(() => {
  driver?.stop();
  lonelyDriver?.stop();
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

test("without a secret store the sign-in still works and session.json is private", async () => {
  const session = await Session.create(lonelyDriver.base, binary);
  try {
    await signIn(session);
    const file = path.join(`${dataDir}-no-secrets`, "session.json");
    const saved = JSON.parse(fs.readFileSync(file, "utf8")).session;
    assert.equal(saved.user.email, EMAIL);
    assert.equal(typeof saved.accessToken, "string");
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  } finally {
    await session.delete();
  }
});
