// End to end: the visibility settings commands from the page of the real app:
// the assistants list without providers, a site folder refused and stored
// (config.json on disk, the change heard by the page), and a repository's
// subfolder refused with its top folder reaching the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const world = desktopWorld("visibility");
const dataDir = world.env.PELLORA_DATA_DIR;
let driver, session;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  driver = await startDriver({ ...process.env, ...world.env });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__changed = [];
    await window.__PELLORA_IPC__.listen("visibility://changed", (e) => window.__changed.push(e.payload)).ready;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  world.remove();
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

test("assistants, site folder and folder inspection from the page", async () => {
  const assistants = (await invoke("visibility_assistants", {})).value;
  assert.deepEqual(assistants.map((a) => a.id), ["chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"]);
  for (const a of assistants) assert.equal(a.reason, "no_provider", JSON.stringify(a));

  const root = await invoke("visibility_config_set", { projectId: "p1", automationId: null, siteFolder: "/" });
  assert.deepEqual(root.error, {
    code: "invalid",
    message: "Choose the folder that holds your site, not the whole disk.",
  });

  const site = path.join(world.root, "site");
  fs.mkdirSync(site);
  const saved = await invoke("visibility_config_set", { projectId: "p1", automationId: null, siteFolder: site });
  assert.equal(saved.value?.siteFolder, fs.realpathSync(site), JSON.stringify(saved));
  const file = path.join(dataDir, "projects", "p1", "visibility", "config.json");
  assert.equal(JSON.parse(fs.readFileSync(file, "utf8")).siteFolder, fs.realpathSync(site));
  const heard = await session.executeAsync(`
    const until = Date.now() + 5000;
    while (window.__changed.length === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    return window.__changed;`);
  assert.deepEqual(heard.value, [{ projectId: "p1" }]);

  const repo = path.join(world.root, "repo");
  fs.mkdirSync(path.join(repo, "public"), { recursive: true });
  execFileSync("git", ["init", "-q", repo]);
  const inside = await invoke("visibility_folder_inspect", { path: path.join(repo, "public") });
  assert.equal(inside.error?.code, "git_not_top", JSON.stringify(inside));
  assert.deepEqual(inside.error.details, { top: fs.realpathSync(repo) });
});
