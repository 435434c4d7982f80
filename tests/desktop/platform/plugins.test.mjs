// End to end: the plug-ins of the real pellora binary as the page calls them,
// their grants and the page's security policy. The app runs with a runtime
// folder, data folder and desktop of this file's own, so that its
// one-instance socket and default handlers are its alone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids as appPidsIn, desktopWorld, waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const world = desktopWorld("plugins");
const dataDir = world.env.PELLORA_DATA_DIR;
let env, driver, session, backend, other;

// A loopback server answering every request with a small page that anyone may fetch.
function serve() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" });
      res.end("<p>ok</p>");
    });
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await serve();
  other = await serve();
  env = { ...process.env, ...world.env, PELLORA_API_BASE: `http://127.0.0.1:${backend.address().port}` };
  driver = await startDriver(env);
  session = await Session.create(driver.base, binary);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  // A restarted app is no longer the driver's: end it by its own id.
  for (const pid of appPids()) try { process.kill(pid, "SIGTERM"); } catch {}
  backend?.close();
  other?.close();
  world.remove();
});

// The processes of this binary that run in this file's runtime folder.
const appPids = () => appPidsIn(binary, env.XDG_RUNTIME_DIR);

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

test("the store writes settings.json in the data folder and a new start reads it", async () => {
  const file = { path: "settings.json" };
  assert.deepEqual(await invoke("plugin:store|load", file), { value: null });
  assert.deepEqual(await invoke("plugin:store|set", { ...file, key: "language", value: "vi" }), { value: null });
  assert.deepEqual(await invoke("plugin:store|save", file), { value: null });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, "settings.json"), "utf8")), { language: "vi" });

  // Unsaved changes are saved when the app ends.
  assert.deepEqual(await invoke("plugin:store|set", { ...file, key: "appearance", value: "dark" }), { value: null });
  await session.delete();
  session = await Session.create(driver.base, binary);
  assert.deepEqual(await invoke("plugin:store|load", file), { value: null });
  assert.deepEqual(await invoke("plugin:store|entries", file), { value: [["appearance", "dark"], ["language", "vi"]] });
});

test("SQL creates pellora.db and select keeps the statement's column order", async () => {
  const db = "sqlite:pellora.db";
  assert.deepEqual(await invoke("plugin:sql|load", { db }), { value: db });
  assert.ok(fs.existsSync(path.join(dataDir, "pellora.db")));
  await invoke("plugin:sql|execute", { db, query: "CREATE TABLE t (zeta TEXT, alpha INTEGER)", values: [] });
  assert.deepEqual(await invoke("plugin:sql|execute", { db, query: "INSERT INTO t VALUES ($1, $2)", values: ["z", 1] }),
    { value: [1, 1] });
  const keys = await session.executeAsync(`
    const rows = await window.__PELLORA_IPC__.invoke("plugin:sql|select",
      { db: "sqlite:pellora.db", query: "SELECT zeta, alpha, 3 AS b FROM t", values: [] });
    return rows.map((row) => Object.keys(row));`);
  assert.deepEqual(keys, { value: [["zeta", "alpha", "b"]] });
});

test("calls outside the grants and reads of files not handed out are refused", async () => {
  assert.deepEqual(await invoke("plugin:fs|write_file", { path: "/tmp/x" }),
    { error: "Command plugin:fs|write_file not allowed by ACL" });
  assert.deepEqual(await invoke("plugin:process|exit", {}), { error: "Command plugin:process|exit not allowed by ACL" });
  assert.deepEqual(await invoke("plugin:fs|read_file", { path: "/etc/hostname" }),
    { error: "Reading /etc/hostname is not allowed: choose the file again." });
  assert.deepEqual(await invoke("plugin:app|version", {}), { value: "0.1.241" });
});

test("the opener refuses file: addresses and hands https to the desktop's browser", async () => {
  assert.deepEqual(await invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }),
    { error: "Not allowed to open the address file:///etc/passwd." });
  assert.deepEqual(await invoke("plugin:opener|open_url", { url: "https://example.com/a?b=1" }), { value: null });
  const log = await waitFor(() => world.opened().length > 0 && world.opened(), "the browser");
  assert.deepEqual(log, ["https://example.com/a?b=1"]);
});

test("a second start hands its link to the first window and ends at once", async () => {
  assert.deepEqual(await invoke("plugin:deep-link|get_current", {}), { value: null });
  // The second start comes once the native side has attached the listener.
  await session.executeAsync(`window.__links = [];
    await window.__PELLORA_IPC__.listen("deep-link://new-url", (e) => window.__links.push(e.payload)).ready;`);
  const second = spawn(binary, ["pellora://auth/callback?x=1"], { env, stdio: "ignore" });
  const code = await new Promise((resolve) => second.on("exit", resolve));
  assert.equal(code, 0);
  const links = await waitFor(async () => {
    const list = await session.execute(`return window.__links;`);
    return list.length ? list : null;
  }, "deep-link://new-url");
  assert.deepEqual(links, [["pellora://auth/callback?x=1"]]);
});

test("the page's security policy allows the interface's loads and refuses inline script", async () => {
  const backendUrl = `http://127.0.0.1:${backend.address().port}/ping`;
  const otherUrl = `http://127.0.0.1:${other.address().port}/ping`;
  const result = await session.executeAsync(`
    const [backendUrl, otherUrl, frameUrl] = arguments;
    const out = {};
    window.__inline = false;
    const script = document.createElement("script");
    script.textContent = "window.__inline = true";
    document.head.appendChild(script);
    out.inline = window.__inline;
    try { eval("1"); out.eval = true; } catch { out.eval = false; }
    // The smallest WebAssembly module: magic and version.
    out.wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true, () => false);
    const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
    const load = (src) => new Promise((resolve) => { const img = new Image(); img.onload = () => resolve(true); img.onerror = () => resolve(false); img.src = src; });
    out.blobImage = await load(URL.createObjectURL(new Blob([png], { type: "image/png" })));
    out.dataImage = await load("data:image/png;base64," + btoa(String.fromCharCode(...png)));
    out.loopbackImage = await load(frameUrl + "/missing.png").then(() => "tried");
    // The interface's own fonts, declared by its stylesheet.
    const face = [...document.fonts][0];
    out.font = face ? await face.load().then(() => face.status, () => "error") : "none";
    out.backend = await fetch(backendUrl).then((r) => r.ok, () => false);
    out.other = await fetch(otherUrl).then((r) => r.ok, () => false);
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const frame = document.createElement("iframe");
    frame.src = frameUrl + "/view";
    await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); setTimeout(resolve, 2000); });
    await new Promise((r) => setTimeout(r, 100));
    out.frameViolations = violations;
    frame.remove();
    return out;`, [backendUrl, otherUrl, `http://127.0.0.1:${other.address().port}`]);
  assert.deepEqual(result.value, {
    inline: false, eval: false, wasm: true, blobImage: true, dataImage: true, loopbackImage: "tried", font: "loaded",
    backend: true, other: false, frameViolations: [],
  });
});

test("restart brings the app back", async () => {
  const link = path.join(dataDir, "bin", "pellora");
  fs.rmSync(link, { force: true });
  const [pid] = appPids();
  assert.ok(pid, "the app runs");
  invoke("plugin:process|restart", {}).catch(() => {});
  // The same process starts afresh: its start-up puts the link back and it
  // takes the one-instance socket again.
  // A minute, as for any start of the app: a loaded machine took over 10 s.
  await waitFor(() => fs.existsSync(link), "the restarted app's start-up", 600);
  assert.deepEqual(appPids(), [pid]);
  const second = spawn(binary, ["pellora://auth/callback?x=2"], { env, stdio: "ignore" });
  assert.equal(await new Promise((resolve) => second.on("exit", resolve)), 0);
});
