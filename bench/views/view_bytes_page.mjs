// view_file of a 64 MiB video view through the bridge into the page (a byte
// answer fetched once from app://localhost/__bytes/), checked byte for byte,
// with MB/s and the peak resident memory (VmHWM) of the app and of its web
// process before and after; then view_export of a page view at desktop size,
// whose time includes loading the page in the export window and the fixed
// 1.2-second wait for it to settle, printed with and without that wait.
//   PELLORA_BIN=… node bench/views/view_bytes_page.mjs [MiB] [rounds]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { appPids, desktopWorld, endDesktopRun } from "../../tests/desktop/support/world.mjs";
import { appears, invoke } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const mib = Number(process.argv[2] ?? 64);
const rounds = Number(process.argv[3] ?? 3);
const SETTLE_MS = 1200;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };

const world = desktopWorld("view-bytes-bench");
const driver = await startDriver({ ...process.env, ...world.env });
const session = await Session.create(driver.base, binary);

// Peak resident memory in MiB of a process, from /proc.
const peak = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const webProcesses = (parent) =>
  fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      return stat.includes("(WebKitWebProces") && Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
    } catch { return false; }
  });
const memory = (app) => `app ${peak(app).toFixed(0)} MiB, web process ${webProcesses(app).map((pid) => peak(pid).toFixed(0)).join(" / ")} MiB`;

try {
  assert.equal(await appears(session, "#root *"), true);
  const [app] = appPids(binary, world.env.XDG_RUNTIME_DIR);
  const created = await invoke(session, "session_create", { userId: "u1", project, name: "Bench", apiUrl: "http://127.0.0.1:9" });
  const sessionId = created.value.id;
  await invoke(session, "session_close", { sessionId });
  const folder = path.join(world.env.PELLORA_DATA_DIR, "sessions", sessionId);
  const bytes = Buffer.alloc(mib * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
  bytes.write("\0\0\0\x20ftypisom", 0, "latin1");
  fs.writeFileSync(path.join(folder, "views", "big.mp4"), bytes);
  fs.writeFileSync(path.join(folder, "views", "page.html"), '<body style="margin:0;background:#3a7"><h1>Bench page</h1></body>');
  const record = path.join(folder, ".pellora", "session.json");
  const meta = JSON.parse(fs.readFileSync(record, "utf8"));
  meta.views = [
    { id: "video", name: "big", title: "Big", kind: "video", agentId: "a1", file: "views/big.mp4", createdAt: 1, updatedAt: 1 },
    { id: "page", name: "page", title: "Page", kind: "page", agentId: "a1", file: "views/page.html", createdAt: 1, updatedAt: 1 },
  ];
  fs.writeFileSync(record, JSON.stringify(meta));
  assert.ok((await invoke(session, "session_open", { sessionId, userId: "u1", project, apiUrl: "http://127.0.0.1:9" })).value);
  const expected = createHash("sha256").update(bytes).digest("hex");

  console.log(`before: ${memory(app)}`);
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const answer = (
      await session.executeAsync(
        `const started = performance.now();
         const buffer = await window.__PELLORA_IPC__.invoke("view_file", { sessionId: arguments[0], viewId: "video", item: null });
         const ms = performance.now() - started;
         const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
         return { ms, size: buffer.byteLength, hex: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };`,
        [sessionId],
      )
    ).value;
    assert.ok(answer, "view_file answered");
    assert.equal(answer.size, bytes.length);
    assert.equal(answer.hex, expected);
    times.push(answer.ms);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`view_file ${mib} MiB into the page: median ${median.toFixed(0)} ms (${(mib / 1.048576 / (median / 1000)).toFixed(1)} MB/s) over ${rounds}`);
  console.log(`after:  ${memory(app)}`);

  const exports = [];
  for (let i = 0; i < rounds; i++) {
    const answer = (
      await session.executeAsync(
        `const started = performance.now();
         const png = await window.__PELLORA_IPC__.invoke("view_export", { sessionId: arguments[0], viewId: "page", viewport: "desktop" });
         const view = new DataView(png);
         return { ms: performance.now() - started, size: png.byteLength, width: view.getUint32(16), height: view.getUint32(20) };`,
        [sessionId],
      )
    ).value;
    assert.ok(answer, "view_export answered");
    assert.deepEqual([answer.width, answer.height], [2560, 1600]);
    exports.push(answer);
  }
  exports.sort((a, b) => a.ms - b.ms);
  const middle = exports[Math.floor(exports.length / 2)];
  console.log(
    `view_export desktop: median ${middle.ms.toFixed(0)} ms in all, ${(middle.ms - SETTLE_MS).toFixed(0)} ms beside the ${SETTLE_MS} ms settle wait ` +
      `(loading the page, snapshot, scaling, PNG of ${(middle.size / 1024).toFixed(0)} KiB, byte answer)`,
  );
  console.log(`end:    ${memory(app)}`);
} finally {
  await endDesktopRun({ session, driver, world, binary });
}
