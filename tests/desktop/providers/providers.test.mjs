// End to end through the AI providers tab of the real app: an OpenAI key
// pasted in, tested against the providers' stand-in and added lands only in
// the keyring (providers.json keeps its last four characters), and the image
// role set to 1:1 is saved with it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, endDesktopRun, startBackend, startProviderStandin } from "../support/world.mjs";
import { appears, pressWhenReady, settled, signIn, until } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "keys@example.test";
const PASSWORD = "correct horse battery";
const KEY = "sk-desktop-providers-7f3a";
let backend;
let standin;
let world;
let driver;
let session;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  standin = await startProviderStandin(binary);
  world = desktopWorld("providers");
  driver = await startDriver({
    ...process.env,
    ...world.env,
    PELLORA_API_BASE: backend.base,
    PELLORA_PROVIDER_BASES: JSON.stringify({ openai: `${standin.base}/openai/v1` }),
  });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(async () => {
  standin?.child.kill();
  await endDesktopRun({ session, driver, world, backend, binary });
});

const press = (text, options) => pressWhenReady(session, text, options);

// Opens the list of a select until its options show.
const openList = async (css) =>
  assert.equal(await until(session, `if (document.querySelector('[role="option"]')) return true; document.querySelector(args[0])?.click(); return null;`, [css]), true, css);

const region = (title) => `section.stack-sheet-panel[aria-label="${title}"]`;

test("an OpenAI key pasted into the providers tab is tested, kept only in the keyring, and makes square images", { timeout: 120000 }, async () => {
  await press("Account & settings", { scope: "#project-nav", done: '[role="tab"]' });
  await press("AI providers", { role: "tab", done: '[role="tab"][aria-selected="true"][data-tab="providers"], [data-codex-card]' });
  assert.equal(await appears(session, "body", "Add the AI providers Pellora can use for you"), true);

  await press("Choose…", { done: region("Add an AI provider") });
  await press("Use an API key", { scope: region("Add an AI provider"), done: "#provider-kind" });
  await openList("#provider-kind");
  await press("OpenAI", { role: "option" });
  await press("Continue…", { scope: region("Add an AI provider"), done: region("Add OpenAI") });

  await settled(session);
  const field = await until(session, `return [...document.querySelectorAll(args[0] + " label")].find((l) => l.textContent.trim() === "API key")?.htmlFor ?? null;`, [region("Add OpenAI")]);
  const input = await session.findElement(`#${field}`);
  await session.command("POST", `/element/${input}/value`, { text: KEY });
  assert.equal(await session.execute(`return document.getElementById(arguments[0]).value;`, [field]), KEY);
  await press("Test key", { scope: region("Add OpenAI") });
  assert.equal(await appears(session, region("Add OpenAI"), "The key works"), true,
    await session.execute(`return document.querySelector(arguments[0])?.textContent;`, [region("Add OpenAI")]));
  await press("Add provider", { scope: region("Add OpenAI") });
  assert.equal(await appears(session, '[data-role-row="agent"]', "OpenAI"), true);

  // The image role, square.
  await press(await session.execute(`return document.querySelector('[data-role-row="image"] button')?.textContent.trim() ?? "";`),
    { scope: '[data-role-row="image"]', done: '[data-role-sheet="image"]' });
  await openList("#role-shape");
  const square = await until(session, `const o = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim().startsWith("1:1")); if (!o) return null; o.click(); return true;`);
  assert.equal(square, true, "the 1:1 shape");
  await press("Save", { scope: '[data-role-sheet="image"]' });
  assert.equal(await appears(session, '[data-role-row="image"]', "1:1"), true);

  // What is stored: the key in the keyring only, the roles in providers.json.
  const saved = JSON.parse(fs.readFileSync(path.join(world.env.PELLORA_DATA_DIR, "providers.json"), "utf8"));
  const openai = saved.providers.find((p) => p.kind === "openai");
  assert.ok(openai, JSON.stringify(saved));
  assert.equal(openai.last4, KEY.slice(-4));
  assert.equal(saved.roles.image.provider, openai.id);
  assert.equal(saved.roles.image.shape, "1:1");
  assert.equal(JSON.stringify(saved).includes(KEY), false);
  const kept = execFileSync("secret-tool", ["lookup", "service", "app.pellora.providers", "account", openai.id], { encoding: "utf8", timeout: 10_000 });
  assert.equal(kept, KEY);
  for (const file of fs.readdirSync(world.env.PELLORA_DATA_DIR, { recursive: true })) {
    const full = path.join(world.env.PELLORA_DATA_DIR, file);
    if (fs.statSync(full).isFile()) assert.equal(fs.readFileSync(full).includes(KEY), false, `${file} holds the key`);
  }
});
