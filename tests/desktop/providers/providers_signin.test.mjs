// End to end through the AI providers tab of the real app: signing in with a
// plan. The built-in agent program runs the sign-in against the OAuth
// stand-in (its table of endpoints replaced through the agent wrapper), the
// app hands the authorize address to the desktop's browser, which here only
// records it; the test plays the browser's part by following it to the
// loopback callback. The screen then lists the sign-in, and its credential
// is in the keyring and in no file of the app's data.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, endDesktopRun, startBackend, startOauthStandin, waitFor } from "../support/world.mjs";
import { appears, pressWhenReady, signIn } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "plans@example.test";
const PASSWORD = "correct horse battery";
let backend;
let oauth;
let world;
let driver;
let session;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  oauth = await startOauthStandin(binary);
  world = desktopWorld("providers-signin");
  // The app gives the agent program only an allowed environment, so the
  // endpoints travel in the wrapper it is pointed at.
  const endpoints = {
    openai: { grant: "code", authorizeUrl: `${oauth.base}/authorize`, tokenUrl: `${oauth.base}/token`, clientId: "test-client" },
  };
  const program = path.join(path.dirname(fs.realpathSync(binary)), "pellora-agent");
  const wrapper = path.join(world.root, "agent");
  fs.writeFileSync(wrapper, `#!/bin/sh\nPELLORA_SIGNIN_ENDPOINTS='${JSON.stringify(endpoints)}' exec '${program}' "$@"\n`, { mode: 0o755 });
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base, PELLORA_AGENT_SIDECAR: wrapper });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(async () => {
  oauth?.child.kill();
  await endDesktopRun({ session, driver, world, backend, binary });
});

test("signing in with ChatGPT opens its page in the browser and ends with the sign-in listed and kept in the keyring", { timeout: 120000 }, async () => {
  const press = (text, options) => pressWhenReady(session, text, options);
  await press("Account & settings", { scope: "#project-nav", done: '[role="tab"]' });
  await press("AI providers", { role: "tab", done: "[data-providers-empty]" });
  await press("Sign in with ChatGPT", { scope: "[data-providers-empty]", done: '[data-signin-sheet="openai"]' });
  await press("Continue in browser", { scope: '[data-signin-sheet="openai"]' });

  const authorize = await waitFor(() => world.opened().find((url) => url.startsWith(`${oauth.base}/authorize?`)), "the authorize page in the browser");
  // The stand-in approves at once and sends the browser on to the agent
  // program's loopback callback.
  const landed = await fetch(authorize);
  assert.equal(landed.status, 200, await landed.text());
  assert.match(landed.url, /^http:\/\/127\.0\.0\.1:\d+\//);

  assert.equal(await appears(session, "[data-providers-panel]", "Sign in with ChatGPT"), true, "the sign-in's row");
  assert.equal(await appears(session, '[data-role-row="agent"]', "ChatGPT"), true, "the sign-in does agent work");

  const kept = JSON.parse(execFileSync("secret-tool", ["lookup", "service", "app.pellora.providers", "account", "signin:openai"], { encoding: "utf8", timeout: 10_000 }));
  assert.equal(kept.type, "oauth");
  assert.match(kept.access, /^at-/);
  const saved = JSON.parse(fs.readFileSync(path.join(world.env.PELLORA_DATA_DIR, "providers.json"), "utf8"));
  assert.ok(saved.providers.some((p) => p.id === "signin-openai"), JSON.stringify(saved));
  const data = world.env.PELLORA_DATA_DIR;
  for (const file of fs.readdirSync(data, { recursive: true })) {
    const full = path.join(data, file);
    if (fs.lstatSync(full).isFile()) {
      const bytes = fs.readFileSync(full);
      assert.equal(bytes.includes(kept.access) || bytes.includes(kept.refresh), false, `${file} holds the credential`);
    }
  }
});
