// End to end through the session panel of the real app, signed in against
// the development backend: a page view saved with "Save to project" becomes
// an asset of the project holding the page's 2560×1600 picture.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "./webdriver.mjs";
import { backendApi, desktopWorld, startBackend, endDesktopRun } from "./world.mjs";
import { appears, invoke, signIn, until } from "./page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "noa@example.test";
const PASSWORD = "correct horse battery";
let backend;
let world;
let driver;
let session;
let person;
let project;

const api = (method, route, body) => backendApi(backend, method, route, person?.accessToken, body);

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("studio-save");
  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base });
  person = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  project = await api("POST", "/projects", { name: "Acme Tea" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// Clicks the first visible, enabled element of `css` whose text is `text`
// (a section's button may add its count) once the sheets stand still.
async function press(css, text) {
  const find = `const b = [...document.querySelectorAll(args[0])].find((b) => /^\\d*$/.test(b.textContent.trim().replace(args[1], "")) && b.textContent.trim().startsWith(args[1]) && !b.disabled && b.checkVisibility());`;
  const seen = () => session.execute(`return [...document.querySelectorAll(arguments[0])].map((b) => b.textContent.trim());`, [css]);
  assert.equal(await until(session, `${find} return b ? true : null;`, [css, text]), true, `“${text}” among ${JSON.stringify(await seen())}`);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await until(session, `${find} if (!b) return null; b.click(); return true;`, [css, text]), true, `“${text}”`);
}

test("a page view saved to the project becomes an asset of its picture", { timeout: 180000 }, async () => {
  const info = { id: project.id, name: "Acme Tea", description: "", audience: "", voice: "", website: "" };
  const created = await invoke(session, "session_create", { userId: person.user.id, project: info, name: "Launch", apiUrl: backend.base });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  await invoke(session, "session_close", { sessionId });
  // A page an agent showed, written as the session keeps it.
  const folder = path.join(world.env.PELLORA_DATA_DIR, "sessions", sessionId);
  fs.writeFileSync(path.join(folder, "views", "launch.html"), '<body style="margin:0;background:#00ff00"><h1>Launch</h1></body>');
  const record = path.join(folder, ".pellora", "session.json");
  const meta = JSON.parse(fs.readFileSync(record, "utf8"));
  meta.views = [{ id: "v1", name: "launch", title: "Launch page", kind: "page", agentId: "a1", file: "views/launch.html", createdAt: 1, updatedAt: 1 }];
  fs.writeFileSync(record, JSON.stringify(meta));

  await press("button", "Acme Tea");
  await press("button", "Studio");
  assert.equal(await until(session, `const row = document.querySelector(args[0]); if (!row) return null; row.click(); return true;`, [`[data-row-id="${sessionId}"]`]), true);
  assert.ok(await appears(session, "[data-file-view]"));
  await press("[data-file-view] button", "Save to project");
  assert.ok(await appears(session, "[data-save-preview] figcaption", "launch.png · 2560×1600"), "the page's picture");
  await press(".stack-sheet-panel button", "Save to Acme Tea");
  assert.ok(await appears(session, "[data-file-view]", "Saved to Acme Tea"));

  const assets = (await api("GET", `/projects/${project.id}/assets?status=all`)).items;
  assert.equal(assets.length, 1);
  assert.equal(assets[0].name, "Launch page");
  assert.equal(assets[0].sessionId, sessionId);
  const file = Buffer.from(await (await fetch(`${backend.base}/media/${assets[0].id}/file`, { headers: { Authorization: `Bearer ${person.accessToken}` } })).arrayBuffer());
  assert.deepEqual([file.subarray(1, 4).toString(), file.readUInt32BE(16), file.readUInt32BE(20)], ["PNG", 2560, 1600]);
  const saved = (await invoke(session, "session_get", { sessionId })).value.saved;
  assert.deepEqual(saved.map((s) => [s.viewId, s.assetId, s.title]), [["v1", assets[0].id, "Launch page"]]);
});
