// Through the page's bridge in the real app: a session's video studio (the
// reelcraft stand-in, on the login PATH) announced as starting and then
// running, and a close that leaves none of its processes behind; a view's
// file and a page view's PNG handed over as byte answers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = `${process.env.PELLORA_DATA_DIR}-studio-video`;
const here = path.dirname(new URL(import.meta.url).pathname);
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let driver;
let session;
let bin;

before(async () => {
  assert.ok(binary && process.env.PELLORA_DATA_DIR, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  fs.mkdirSync(dataDir, { recursive: true });
  bin = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-studio-video-"));
  fs.symlinkSync(path.join(here, "..", "..", "..", "testing", "bin", "reelcraft"), path.join(bin, "reelcraft"));
  driver = await startDriver({
    ...process.env,
    PELLORA_DATA_DIR: dataDir,
    SHELL: path.join(here, "..", "..", "..", "testing", "bin", "fake-login-shell"),
    FAKE_LOGIN_PATH: `${bin}:/usr/bin:/bin`,
  });
  session = await Session.create(driver.base, binary);
  await session.executeAsync(`window.__studio = [];
    await window.__PELLORA_IPC__.listen("session://studio", (e) => window.__studio.push(e.payload)).ready;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  if (bin) fs.rmSync(bin, { recursive: true, force: true });
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

// The tool's process group and every descendant, from the process table.
function family(root) {
  const table = execFileSync("ps", ["-A", "-o", "pid=,ppid=,pgid="], { encoding: "utf8" })
    .trim().split("\n").map((line) => line.trim().split(/\s+/).map(Number));
  const found = new Set(table.filter(([, , pgid]) => pgid === root).map(([pid]) => pid));
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of table) if (found.has(ppid) && !found.has(pid)) { found.add(pid); grew = true; }
  }
  return [...found];
}
const alive = (pid) => { try { process.kill(pid, 0); return !fs.readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "); } catch { return false; } };

test("the studio starts, runs and closes through the bridge, leaving no process", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Video", apiUrl: "http://127.0.0.1:9" });
  assert.ok(created.value, JSON.stringify(created));
  const sessionId = created.value.id;
  const folder = path.join(dataDir, "sessions", sessionId);
  fs.mkdirSync(path.join(folder, "work", "video"), { recursive: true });
  fs.writeFileSync(path.join(folder, "work", "video", "index.html"), "<h1>video</h1>");

  const opened = await invoke("session_studio_open", { sessionId });
  assert.deepEqual(opened.value, { state: "starting" }, JSON.stringify(opened));
  const events = await waitFor(async () => {
    const seen = await session.execute(`return window.__studio;`);
    return seen.some((e) => e.state === "running") && seen;
  }, "the studio to run", 300);
  assert.deepEqual(events.map((e) => e.state), ["starting", "running"]);
  assert.equal(events[1].sessionId, sessionId);
  const page = await fetch(events[1].url);
  assert.match(await page.text(), /Reelcraft Studio/);

  const pid = JSON.parse(fs.readFileSync(path.join(folder, ".pellora", "studio.json"), "utf8")).pid;
  const members = await waitFor(() => { const f = family(pid); return f.length >= 3 && f; }, "the tool's children");
  const closed = await invoke("session_studio_close", { sessionId });
  assert.deepEqual(closed.value, { state: "off" });
  assert.deepEqual(members.concat(pid).filter(alive), []);
  assert.equal(fs.existsSync(path.join(folder, ".pellora", "studio.json")), false);
});

test("a view's file and a page view's PNG reach the page as ArrayBuffers", async () => {
  const created = await invoke("session_create", { userId: "u1", project, name: "Files", apiUrl: "http://127.0.0.1:9" });
  const sessionId = created.value.id;
  await invoke("session_close", { sessionId });
  const folder = path.join(dataDir, "sessions", sessionId);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(300000, 7)]);
  fs.writeFileSync(path.join(folder, "views", "shot.png"), png);
  const record = path.join(folder, ".pellora", "session.json");
  const meta = JSON.parse(fs.readFileSync(record, "utf8"));
  fs.writeFileSync(path.join(folder, "views", "page.html"), '<body style="margin:0;background:#ff0000"><a href="https://example.com/">away</a></body>');
  meta.views = [
    { id: "v1", name: "shot", title: "Shot", kind: "image", agentId: "a1", file: "views/shot.png", createdAt: 1, updatedAt: 1 },
    { id: "v2", name: "page", title: "Page", kind: "page", agentId: "a1", file: "views/page.html", createdAt: 1, updatedAt: 1 },
  ];
  fs.writeFileSync(record, JSON.stringify(meta));
  const opened = await invoke("session_open", { sessionId, userId: "u1", project, apiUrl: "http://127.0.0.1:9" });
  assert.ok(opened.value, JSON.stringify(opened));

  const got = await session.executeAsync(`const bytes = await window.__PELLORA_IPC__.invoke("view_file", { sessionId: arguments[0], viewId: "v1", item: null });
    const view = new Uint8Array(bytes);
    return [bytes instanceof ArrayBuffer, bytes.byteLength, Array.from(view.slice(0, 4)), view[view.length - 1]];`, [sessionId]);
  assert.deepEqual(got.value, [true, png.length, [0x89, 0x50, 0x4e, 0x47], 7]);

  const exported = await session.executeAsync(`const bytes = await window.__PELLORA_IPC__.invoke("view_export", { sessionId: arguments[0], viewId: "v2", viewport: "desktop" });
    const data = new DataView(bytes);
    const picture = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(picture.width, picture.height);
    const context = canvas.getContext("2d");
    context.drawImage(picture, 0, 0);
    const middle = Array.from(context.getImageData(1280, 800, 1, 1).data);
    return [bytes instanceof ArrayBuffer, data.getUint32(0), data.getUint32(16), data.getUint32(20), middle];`, [sessionId]);
  assert.deepEqual(exported.value, [true, 0x89504e47, 2560, 1600, [255, 0, 0, 255]]);
});
