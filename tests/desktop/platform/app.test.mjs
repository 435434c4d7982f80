// End to end: the real pellora binary in a real web view under Xvfb, driven
// through WebKitWebDriver. Run by scripts/suites/30-desktop-e2e, which sets
// PELLORA_BIN and PELLORA_DATA_DIR inside a private test world.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = process.env.PELLORA_DATA_DIR;
let driver;
let session;

before(async () => {
  assert.ok(binary && dataDir, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  driver = await startDriver();
  session = await Session.create(driver.base, binary);
  // A recorder of events in the page, kept across tests.
  await session.execute(`window.__heard = {};
    window.__record = (name) => window.__PELLORA_IPC__.listen(name, (e) => {
      (window.__heard[name] ||= []).push(e.payload);
    });`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
});

const invoke = (name, args) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);

// Waits in the page until `name` has been heard `count` times.
const heard = async (name, count) =>
  (await session.executeAsync(
    `const [name, count] = arguments;
     for (let i = 0; i < 100; i++) {
       const list = window.__heard[name] || [];
       if (list.length >= count) return list;
       await new Promise((r) => setTimeout(r, 50));
     }
     return window.__heard[name] || [];`,
    [name, count],
  )).value;

test("the interface loads from app:// with the bridge and the data link in place", async () => {
  assert.match(await session.url(), /^app:\/\/localhost\//);
  assert.equal(await session.execute(`return typeof window.__PELLORA_IPC__.invoke;`), "function");
  const link = path.join(dataDir, "bin", "pellora");
  assert.equal(fs.readlinkSync(link), fs.realpathSync(binary));
});

// The processes the driver started: the app of this session.
const childrenOf = (parent) =>
  fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
    try {
      // The parent id follows the name in brackets, which may hold spaces.
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
    } catch {
      return false;
    }
  });

test("the window and its page are titled pellora", async () => {
  assert.equal(await session.title(), "pellora");
  const [app] = childrenOf(driver.pid).filter((pid) => {
    try { return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(binary); } catch { return false; }
  });
  assert.ok(app, "the app runs under the driver");
  // A window that was shown for a moment can go while xdotool reads it: the
  // search then ends on an X error (BadWindow) and is made again, and the
  // read of a name finds none.
  const search = () => {
    try {
      return execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", app], { encoding: "utf8", timeout: 10_000, stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
      if (String(error.stderr).includes("BadWindow")) return null;
      throw error;
    }
  };
  const windows = (await waitFor(search, "a search of the app's windows")).trim().split("\n");
  const nameOf = (window) => {
    try {
      return execFileSync("xdotool", ["getwindowname", window], { encoding: "utf8", timeout: 10_000, stdio: ["ignore", "pipe", "ignore"] }).trim();
    } catch {
      return null;
    }
  };
  assert.deepEqual(windows.map(nameOf).filter((name) => name !== null), ["pellora"]);
});

test("commands answer values, error values and the router's texts", async () => {
  assert.deepEqual(await invoke("x", {}), { error: "Command x not found" });
  assert.deepEqual(await invoke("Diag_echo", { text: "a" }), { error: "Command Diag_echo not found" });
  assert.deepEqual(await invoke("diag_echo", { text: "hi", extra: 1 }), { value: { text: "hi" } });
  assert.deepEqual(await invoke("diag_echo", { text: 5 }), {
    error: "invalid args `text` for command `diag_echo`: invalid type: integer `5`, expected a string",
  });
  assert.deepEqual(await invoke("diag_echo", {}), {
    error: "invalid args `text` for command `diag_echo`: command diag_echo missing required key text",
  });
  assert.deepEqual(await invoke("diag_echo", { text: "boom", fail: true }), {
    error: { code: "diag_failed", message: "boom" },
  });
  assert.deepEqual(await invoke("plugin:nothing|here", {}), { error: "Command plugin:nothing|here not allowed by ACL" });

  // Arguments nested too deeply to copy safely are refused whole, for a
  // command and for a plug-in alike, and the app goes on answering.
  const deeply = (name, args) =>
    session.executeAsync(
      `let deep = 0;
       for (let i = 0; i < 20000; i++) deep = [deep];
       return await window.__PELLORA_IPC__.invoke(arguments[0], { ...arguments[1], deep });`,
      [name, args],
    );
  assert.deepEqual(await deeply("diag_emit", { event: "deep", payload: 1 }), {
    error: "invalid args `deep` for command `diag_emit`: nested deeper than 128 levels",
  });
  assert.deepEqual(await deeply("plugin:store|set", { rid: 1, key: "k" }), {
    error: "invalid args `deep` for command `plugin:store|set`: nested deeper than 128 levels",
  });
  assert.deepEqual(await invoke("diag_echo", { text: "still here" }), { value: { text: "still here" } });
});

test("events emitted from a worker thread arrive in order, and stopped listeners hear nothing", async () => {
  await session.executeAsync(`await window.__record("diag-tick").ready; await window.__record("diag-fence").ready;`);
  assert.deepEqual(await invoke("diag_emit", { event: "diag-tick", payload: { n: 1 }, count: 3 }), { value: null });
  assert.deepEqual(await heard("diag-tick", 3), [{ n: 1 }, { n: 1 }, { n: 1 }]);

  // Stopped before its registration completed: takes effect when it does.
  const early = await session.executeAsync(`
    window.__early = [];
    const stop = window.__PELLORA_IPC__.listen("diag-early", (e) => window.__early.push(e.payload));
    stop();
    await stop.ready;
    return true;`);
  assert.deepEqual(early, { value: true });
  await invoke("diag_emit", { event: "diag-early", payload: 1 });
  await invoke("diag_emit", { event: "diag-fence", payload: 1 });
  await heard("diag-fence", 1);
  assert.deepEqual(await session.execute(`return window.__early;`), []);
});

test("a page in a frame can't call commands and app:// can't be framed", async () => {
  const page = `<!doctype html><script>
    const send = (m) => window.webkit.messageHandlers.pellora.postMessage(JSON.stringify(m));
    const attempt = (m) => send(m).then((v) => "answered " + JSON.stringify(v), (e) => "refused " + e.message);
    Promise.all([
      attempt({ kind: "invoke", name: "diag_emit", args: { event: "frame-call", payload: 1 } }),
      attempt({ key: "guess", kind: "invoke", name: "diag_emit", args: { event: "frame-call", payload: 1 } }),
      Promise.resolve(typeof window.__PELLORA_IPC__),
    ]).then((r) => parent.postMessage(r, "*"));
  </script>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(page);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const url = `http://127.0.0.1:${server.address().port}/agent.html`;
    await session.executeAsync(`await window.__record("frame-call").ready;`);
    const outcome = await session.executeAsync(
      `const frame = document.createElement("iframe");
       const result = new Promise((resolve) => window.addEventListener("message", (e) => resolve(e.data), { once: true }));
       frame.src = arguments[0];
       document.body.appendChild(frame);
       return await result;`,
      [url],
    );
    assert.deepEqual(outcome.value, ["refused refused", "refused refused", "undefined"]);
    await invoke("diag_emit", { event: "diag-fence", payload: 2 });
    await heard("diag-fence", 2);
    assert.equal(await session.execute(`return (window.__heard["frame-call"] || []).length;`), 0);

    // The frame's load ends either in the frame or in the page's refusal.
    const framed = await session.executeAsync(`
      const frame = document.createElement("iframe");
      await new Promise((resolve) => {
        frame.addEventListener("load", resolve, { once: true });
        document.addEventListener("securitypolicyviolation", (e) => e.violatedDirective.startsWith("frame-src") && resolve());
        frame.src = "app://localhost/index.html";
        document.body.appendChild(frame);
      });
      try { return frame.contentWindow.location.href; } catch { return "no access"; }`);
    assert.notEqual(framed.value, "app://localhost/index.html");
  } finally {
    server.close();
  }
});

// One HTTP request to the listener with exactly the given method and Host.
function ask(port, { method = "GET", target, host = `127.0.0.1:${port}` }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers: { Host: host }, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (body += c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

const portOpen = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });

test("the loopback sign-in listener answers the browser and tells the interface", async () => {
  assert.deepEqual(await invoke("auth_loopback_start", { state: "bad.state" }), { error: "invalid state" });
  await session.executeAsync(`await window.__record("auth-loopback").ready;`);
  const { value: port } = await invoke("auth_loopback_start", { state: "st-42_X" });
  assert.ok(Number.isInteger(port) && port > 0);

  const good = await ask(port, { target: "/callback?state=st-42_X&code=c1" });
  assert.equal(good.status, 200);
  assert.equal(good.headers["content-type"], "text/html; charset=utf-8");
  assert.equal(good.headers["cache-control"], "no-store");
  assert.equal(good.headers["referrer-policy"], "no-referrer");
  assert.match(good.headers["content-security-policy"], /^default-src 'none'; style-src 'unsafe-inline';/);
  assert.match(good.body, /Sign-in received/);
  assert.deepEqual(await heard("auth-loopback", 1), [`http://127.0.0.1:${port}/callback?state=st-42_X&code=c1`]);

  const wrongHost = await ask(port, { target: "/callback?state=st-42_X&code=c1", host: `localhost:${port}` });
  assert.deepEqual([wrongHost.status, wrongHost.body], [421, ""]);
  const wrongState = await ask(port, { target: "/callback?state=other&code=c1" });
  assert.deepEqual([wrongState.status, wrongState.body], [404, ""]);
  const head = await ask(port, { method: "HEAD", target: "/callback?state=st-42_X&code=c1" });
  assert.equal(head.status, 404);
  assert.equal((await heard("auth-loopback", 1)).length, 1);

  assert.deepEqual(await invoke("auth_loopback_stop", { port }), { value: null });
  const stoppedAt = Date.now();
  while ((await portOpen(port)) && Date.now() - stoppedAt < 2000) await new Promise((r) => setTimeout(r, 20));
  assert.equal(await portOpen(port), false);
  // A stop is noticed at the next 200 ms wait; allow for a loaded machine.
  assert.ok(Date.now() - stoppedAt < 1000, `port still open ${Date.now() - stoppedAt} ms after the stop`);
});
