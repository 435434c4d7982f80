// End to end in the real app: an asset added through the real file dialog
// (answered with typed keys), its locator row in pellora.db, an MP4 card with
// a poster frame and its length, a PNG chosen in a dialog left open a long
// while, the preview of an original that was moved away, files dragged from
// another X11 client (XDND) that reach the page as paths and open nothing,
// and a saved post whose file's publication copy is uploaded.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend, waitFor } from "../support/world.mjs";
import { appears, pressWhenReady, settled, signIn, until } from "../support/page.mjs";
import { dialogGone, focusDialog, x11Helper, xdotool } from "../support/x11.mjs";

const binary = process.env.PELLORA_BIN;
const helper = binary && x11Helper(binary);
const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "support", "fixtures");
const EMAIL = "media@example.test";
const PASSWORD = "correct horse battery";
let backend;
let driver;
let world;
let session;
let token;
let project;

const api = (method, route, body) => backendApi(backend, method, route, token, body);

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("media");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  token = (await api("POST", "/auth/native/password", { email: EMAIL, password: PASSWORD })).accessToken;
  project = await api("POST", "/projects", { name: "Media Co" });
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  await inNav("Media Co");
  await inNav("Assets");
  assert.equal(await appears(session, "#assets-heading", "Assets"), true);
});

const inNav = (text) =>
  until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim().endsWith(args[0])); if (!b) return null; b.click(); return true;`, [text]);

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// Waits for the enabled button of that text (inside `within` when given),
// lets the sheet holding it stand still, then clicks it.
const press = (text, within = "body") => pressWhenReady(session, text, { scope: within });

// WebKit lets the script context of a quiet page go once nothing went
// through it for ten seconds, and makes a new one for the next value: an
// answer given after that is read in the new one.
const WEBKIT_LETS_GO_MS = 11_000;
const quietFor = (ms) => new Promise((r) => setTimeout(r, ms));

// Answers the open dialog as a person does: Ctrl+L, the path, Enter; with
// `after`, once the person has looked around the dialog that long.
async function answerFileDialog(file, { after = 0 } = {}) {
  await focusDialog("^Choose an original media file$", "the file dialog");
  await quietFor(after);
  xdotool("key", "ctrl+l");
  xdotool("type", "--delay", "20", file);
  await new Promise((r) => setTimeout(r, 300));
  xdotool("key", "Return");
  await dialogGone("^Choose an original media file$", "the dialog to close");
}

// Types the asset's name as a person does.
async function typeName(name) {
  const field = await until(session, `return [...document.querySelectorAll("[data-asset-import] label")].find((l) => l.textContent.trim() === "Asset name")?.htmlFor ?? null;`);
  const element = await session.findElement(`#${field}`);
  await session.command("POST", `/element/${element}/clear`, {});
  await session.command("POST", `/element/${element}/value`, { text: name });
}

// One press of "Add to Assets" registers the asset and uploads its file.
async function importThroughDialog(file, name, { answerAfter = 0 } = {}) {
  await press("Add asset");
  await settled(session);
  await press("Choose a local image or video", "[data-asset-import]");
  await answerFileDialog(file, { after: answerAfter });
  assert.equal(await appears(session, '[data-testid="asset-import-selected"]', "Fingerprint verified."), true);
  await typeName(name);
  await press("Add to Assets", "[data-asset-import]");
  assert.equal(await appears(session, '[data-testid="workspace-notice"]', `“${name}” is uploaded.`), true);
  await settled(session);
}

// The remembered places as the database holds them, [media id, path] each
// (the shell prints nothing at all for no rows).
const locatorRows = () =>
  JSON.parse(execFileSync("sqlite3", ["-json", path.join(world.env.PELLORA_DATA_DIR, "pellora.db"), "select media_id, path from media_file_locators"],
    { encoding: "utf8", timeout: 10_000 }) || "[]").map((row) => [row.media_id, row.path]);

test("an MP4 chosen in the real file dialog becomes an uploaded asset with a poster frame, and its place is remembered", async () => {
  const original = path.join(world.root, "originals", "launch clip.mp4");
  fs.mkdirSync(path.dirname(original), { recursive: true });
  fs.copyFileSync(path.join(fixtures, "clip.mp4"), original);
  await importThroughDialog(original, "Launch clip");

  const [asset] = (await api("GET", `/projects/${project.id}/assets?status=all`)).items;
  assert.equal(asset.state, "accessible");
  assert.deepEqual(locatorRows(), [[asset.id, original]]);
  // The card shows a frame of the video and its length.
  assert.equal(await appears(session, 'button[aria-label="Open asset Launch clip"] [data-duration]', "0:03"), true);
  assert.equal(await until(session, `return document.querySelector('button[aria-label="Open asset Launch clip"] img[data-thumbnail]')?.naturalWidth > 0 || null;`), true);
});

test("a PNG chosen in a dialog left open while the page was quiet is added, and the app lives on", async () => {
  const original = path.join(world.root, "originals", "slow pick.png");
  fs.mkdirSync(path.dirname(original), { recursive: true });
  fs.writeFileSync(original, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(120, 3)]));
  // The dialog's answer comes after WebKit let the quiet page's script
  // context go; an answer made in that old context crashed the app when
  // WebKit later let the new one go too.
  await importThroughDialog(original, "Slow pick", { answerAfter: WEBKIT_LETS_GO_MS });
  await quietFor(WEBKIT_LETS_GO_MS);
  assert.equal((await session.url()), "app://localhost/index.html");
  assert.equal(await appears(session, 'button[aria-label="Open asset Slow pick"]', "Uploaded"), true);
  const [asset] = (await api("GET", `/projects/${project.id}/assets?status=all`)).items.filter((a) => a.name === "Slow pick");
  assert.equal(asset.state, "accessible");
});

test("after its original is moved, the preview says the saved file is missing", async () => {
  const original = path.join(world.root, "originals", "portrait.webm");
  fs.copyFileSync(path.join(fixtures, "clip.webm"), original);
  await importThroughDialog(original, "Portrait");
  // The asset's file no longer on Pellora: the preview shows it from this computer.
  const [portrait] = (await api("GET", `/projects/${project.id}/assets?status=all`)).items.filter((a) => a.name === "Portrait");
  await api("POST", "/__control/media", { id: portrait.id, state: "local_only" });
  fs.renameSync(original, original + ".moved");

  // The list takes no clicks while the closing sheet above it settles: the
  // card is clicked again until its sheet offers the original.
  const opened = await until(
    session,
    `if ([...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Show the original from this computer")) return true;
     document.querySelector('button[aria-label="Open asset Portrait"]')?.click();
     return null;`,
  );
  assert.equal(opened, true, "the asset's sheet");
  await press("Show the original from this computer");
  assert.equal(
    await appears(session, ".stack-sheet-panel", "The saved file is missing or desktop permission needs renewal. Locate the original file to recover it."),
    true,
  );
  await session.execute(`document.querySelector('button[aria-label="Close panel"]')?.click();`);
  await settled(session);
});

test("files dragged from another program reach the page as paths it may read, and nothing loads or opens", async () => {
  const first = path.join(world.root, "drop", "one.png");
  const second = path.join(world.root, "drop", "two words.webm");
  fs.mkdirSync(path.dirname(first), { recursive: true });
  fs.writeFileSync(first, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64, 1)]));
  fs.copyFileSync(path.join(fixtures, "clip.webm"), second);
  // The drag starts once the native side has attached the page's listeners.
  await session.executeAsync(`
    window.__drops = [];
    await Promise.all(["window://drag-enter", "window://drag-leave", "window://drag-drop"].map((name) =>
      window.__PELLORA_IPC__.listen(name, (message) => window.__drops.push([message.event, message.payload])).ready));`);

  const source = spawn(helper, ["drag", first, second], { stdio: ["ignore", "pipe", "inherit"] });
  // The source says so once the X server has mapped it, above the app.
  await new Promise((resolve) => createInterface({ input: source.stdout }).once("line", resolve));
  // Press inside the source window, drag across, release over the app.
  xdotool("mousemove", "60", "60");
  xdotool("mousedown", "1");
  for (const [x, y] of [[80, 80], [200, 200], [400, 300], [640, 450], [650, 460]]) {
    xdotool("mousemove", String(x), String(y));
    await new Promise((r) => setTimeout(r, 150));
  }
  xdotool("mouseup", "1");
  await new Promise((resolve) => source.once("exit", resolve));

  const drops = await until(session, `return window.__drops.some(([event]) => event === "window://drag-drop") ? window.__drops : null;`);
  assert.ok(drops, "the page heard the drop");
  assert.equal(drops[0][0], "window://drag-enter");
  const [, dropped] = drops.find(([event]) => event === "window://drag-drop");
  assert.deepEqual(dropped.paths, [first, second]);
  // Both files are now readable by the page, in full, over the bulk path.
  const sizes = await session.executeAsync(
    `const read = async (p) => (await (await fetch("/__fs/read/" + btoa(String.fromCharCode(...new TextEncoder().encode(p))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, ""))).arrayBuffer()).byteLength;
     return [await read(arguments[0]), await read(arguments[1])];`,
    [first, second],
  );
  assert.deepEqual(sizes.value, [fs.statSync(first).size, fs.statSync(second).size]);
  assert.equal((await session.url()), "app://localhost/index.html");
  assert.deepEqual(world.opened(), []);
});

test("saving a post with a file chosen in the real file dialog uploads the file's publication copy", async () => {
  const original = path.join(world.root, "originals", "poster.png");
  fs.mkdirSync(path.dirname(original), { recursive: true });
  fs.writeFileSync(original, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(96, 7)]));
  await inNav("Content");
  assert.equal(await appears(session, "#content-heading", "Content"), true);
  await press("Add content");
  // The sheet takes clicks once it stands still; until then the choice is tried again.
  await settled(session);
  const chosen = await until(
    session,
    `if ([...document.querySelectorAll(".stack-sheet-panel button")].some((b) => b.textContent.trim() === "Choose a file")) return true;
     [...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent.trim().startsWith("Post"))?.click();
     return null;`,
  );
  assert.equal(chosen, true, "the type Post");
  await press("Choose a file", ".stack-sheet-panel");
  await answerFileDialog(original);
  assert.equal(await appears(session, ".stack-sheet-panel", "Media · 1/10"), true);
  await press("Save draft", ".stack-sheet-panel");
  assert.equal(await appears(session, '[data-testid="workspace-notice"]', "Saved “poster”."), true);

  const [post] = (await api("GET", `/projects/${project.id}/content?status=all`)).items;
  const [medium] = (await api("GET", `/content/${post.id}`)).currentRevision.variants.shared.media;
  const uploaded = await waitFor(async () => ((await api("GET", `/media/${medium.mediaId}`)).state === "accessible" ? true : null), "the publication copy");
  assert.equal(uploaded, true);
  assert.deepEqual(locatorRows().find(([id]) => id === medium.mediaId), [medium.mediaId, original]);
});
