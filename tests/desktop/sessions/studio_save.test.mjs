// End to end through the session panel of the real app, signed in against
// the development backend: a page view saved with "Save to project" becomes
// an asset of the project holding the page's 2560×1600 picture, and while a
// save runs neither signing out nor installing an update cuts it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, startBackend, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressPicked, signIn, until } from "../support/page.mjs";
import { publish } from "../support/updates.mjs";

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
  // A newer version waits on the backend, so the sidebar offers to install it.
  const signTool = path.join(path.dirname(binary), "app", "pellora-update-sign");
  const secretFile = path.join(world.root, "update.key");
  const pubkey = execFileSync(signTool, ["keygen", secretFile], { encoding: "utf8" }).trim();
  await publish(backend.base, { version: "9.9.9", notes: null, secretKey: fs.readFileSync(secretFile, "utf8").trim(), packageBase64: Buffer.from("not installed here").toString("base64") });
  driver = await startDriver({
    ...process.env,
    ...world.env,
    HOME: world.root,
    PELLORA_API_BASE: backend.base,
    PELLORA_UPDATE_ENDPOINT: `${backend.base}/download/update/{{target}}-{{arch}}.json`,
    PELLORA_UPDATE_PUBKEY: pubkey,
  });
  person = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  project = await api("POST", "/projects", { name: "Acme Tea" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// Clicks the first visible, enabled element of `css` whose text is `text`
// (a section's button may add its count) once the sheets stand still and
// their quiet time is over.
async function press(css, text) {
  const pick = `[...document.querySelectorAll(args.css)].find((b) => /^\\d*$/.test(b.textContent.trim().replace(args.text, "")) && b.textContent.trim().startsWith(args.text) && !b.disabled && b.checkVisibility())`;
  const seen = () => session.execute(`return [...document.querySelectorAll(arguments[0])].map((b) => b.textContent.trim());`, [css]);
  assert.equal(await pressPicked(session, pick, { css, text }), true, `“${text}” among ${JSON.stringify(await seen())}`);
}

// How long the app may take to load a page off screen and picture it.
const PICTURE_MS = 40000;

// A closed session of the project holding one page an agent showed,
// written as the session keeps it.
async function sessionWithPage(name) {
  const info = { id: project.id, name: "Acme Tea", description: "", audience: "", voice: "", website: "" };
  const created = await invoke(session, "session_create", { userId: person.user.id, project: info, name, apiUrl: backend.base });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  await invoke(session, "session_close", { sessionId });
  const folder = path.join(world.env.PELLORA_DATA_DIR, "sessions", sessionId);
  fs.writeFileSync(path.join(folder, "views", "launch.html"), '<body style="margin:0;background:#00ff00"><h1>Launch</h1></body>');
  const record = path.join(folder, ".pellora", "session.json");
  const meta = JSON.parse(fs.readFileSync(record, "utf8"));
  meta.views = [{ id: "v1", name: "launch", title: "Launch page", kind: "page", agentId: "a1", file: "views/launch.html", createdAt: 1, updatedAt: 1 }];
  fs.writeFileSync(record, JSON.stringify(meta));
  return sessionId;
}

const openRow = async (sessionId) => {
  assert.equal(await until(session, `const row = document.querySelector(args[0]); if (!row) return null; row.click(); return true;`, [`[data-row-id="${sessionId}"]`]), true);
  assert.ok(await appears(session, "[data-file-view]"));
};

// The sidebar, shown over the open session.
const showSidebar = () => until(session, `const b = document.querySelector('button[aria-label="Show sidebar"]'); if (!b) return null; b.click(); return true;`);

test("a page view saved to the project becomes an asset of its picture", { timeout: 180000 }, async () => {
  const sessionId = await sessionWithPage("Launch");
  await press("button", "Acme Tea");
  await press("button", "Studio");
  await openRow(sessionId);
  await press("[data-file-view] button", "Save to project");
  // The picture is taken off screen once the page has loaded and settled:
  // the app allows that up to 36 s on a busy machine.
  assert.ok(await appears(session, "[data-save-preview] figcaption", "launch.png · 2560×1600", PICTURE_MS), "the page's picture");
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

test("while a page is saving into the project, sign-out and installing an update wait", { timeout: 180000 }, async () => {
  const sessionId = await sessionWithPage("Draft");
  await press("button", "Sessions");
  await openRow(sessionId);
  // The registration answers only once the test lets it, and refuses.
  await api("POST", "/__control/script", { method: "POST", path: `/projects/${project.id}/assets`, status: 503, holdUntilReleased: "register", body: { error: "unavailable" } });
  await press("[data-file-view] button", "Save to project");
  assert.ok(await appears(session, "[data-save-preview] figcaption", "launch.png", PICTURE_MS));
  await press(".stack-sheet-panel button", "Save to Acme Tea");

  assert.equal(await showSidebar(), true);
  await press("#project-nav button", "Sign out");
  assert.ok(await appears(session, '[data-testid="workspace-notice"]', "A session page is still saving to the project. Sign out once it finishes."));
  assert.ok(await appears(session, '[data-testid="workspace"]'));

  assert.equal(await showSidebar(), true);
  await press("#project-nav button", "Update to 9.9.9");
  const sheet = '.stack-sheet-panel[aria-label="Update Pellora"]';
  assert.ok(await appears(session, sheet, "A session page is still saving to the project. Install once it finishes."));
  const install = `const b = [...document.querySelectorAll(args[0] + " button")].find((b) => b.textContent.trim() === "Install and restart");`;
  assert.equal(await until(session, `${install} return b ? b.disabled : null;`, [sheet]), true);

  // Once the save has ended (here refused), both go ahead.
  await api("POST", "/__control/release", { name: "register" });
  assert.ok(await appears(session, "[data-save-sheet] [role=alert]"));
  assert.equal(await until(session, `return document.querySelector(args[0])?.textContent.includes("still saving") ? null : true;`, [sheet]), true);
  assert.equal(await until(session, `${install} return b && !b.disabled ? true : null;`, [sheet]), true);
  const assets = (await api("GET", `/projects/${project.id}/assets?status=all`)).items;
  assert.deepEqual(assets.map((a) => a.name), ["Launch page"]);
});
