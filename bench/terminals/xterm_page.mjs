// Terminal output from a pty to the widget in the real web view: the app
// under Xvfb, signed in against the development backend, a fake agent
// printing numbered lines into a session's terminal. Measures MB/s from the
// agent's first byte to the widget's last write callback, checks the bytes
// (count and a running checksum) and the last line, then writes the same bytes
// straight into the same widget for xterm.js's own figure, and prints both
// and their ratio (the goal is at least 0.9), both after a first write has
// warmed the view. Beside each, the CPU time the web process's main thread
// spent in that phase: on a machine others share, it moves far less with
// their load than the rates do.
//   PELLORA_BIN=… node bench/terminals/xterm_page.mjs [MiB]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { appPids, desktopWorld, startBackend, waitFor } from "../../tests/desktop/support/world.mjs";
import { appears, invoke, signIn } from "../../tests/desktop/support/page.mjs";
import { markedPids } from "../../tests/desktop/support/processes.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const mib = Number(process.argv[2] ?? 64);
const LINE = 15; // "line %08d\r\n" once the terminal turns \n into \r\n
const lines = Math.floor((mib * 1024 * 1024) / LINE);
const total = lines * LINE;
const EMAIL = "bench@example.test";
const PASSWORD = "correct horse battery";
const here = path.dirname(new URL(import.meta.url).pathname);

// Milliseconds of CPU a thread has used (user and system), from /proc.
function threadCpuMs(pid, tid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ
}

// The page's running checksum: FNV-1a's step over little-endian 32-bit
// words, the 1-3 bytes past the last whole word zero-padded.
const mix = (hash, word) => Math.imul(hash ^ word, 0x01000193) >>> 0;
function expectedChecksum() {
  let hash = 0x811c9dc5;
  const step = 100000; // 1,500,000 bytes: whole words
  let tail = Buffer.alloc(0);
  for (let first = 1; first <= lines; first += step) {
    let text = "";
    for (let n = first; n < Math.min(first + step, lines + 1); n++) text += `line ${String(n).padStart(8, "0")}\r\n`;
    const bytes = Buffer.from(text, "latin1");
    const whole = bytes.length & ~3;
    for (let i = 0; i < whole; i += 4) hash = mix(hash, bytes.readUInt32LE(i));
    tail = bytes.subarray(whole);
  }
  return tail.length ? mix(hash, Buffer.concat([tail, Buffer.alloc(4 - tail.length)]).readUInt32LE(0)) : hash;
}

const backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
const world = desktopWorld("xterm-bench");
const bin = path.join(world.root, "bin");
const log = path.join(world.root, "log");
fs.mkdirSync(bin);
fs.symlinkSync(path.join(here, "..", "..", "testing", "bin", "fake-agent"), path.join(bin, "claude"));
const driver = await startDriver({
  ...process.env,
  ...world.env,
  HOME: world.root,
  PELLORA_API_BASE: backend.base,
  SHELL: path.join(here, "..", "..", "testing", "bin", "fake-login-shell"),
  FAKE_LOGIN_PATH: `${bin}:/usr/bin:/bin`,
  FAKE_AGENT_MODE: "lines",
  FAKE_AGENT_LINES: String(lines),
  FAKE_AGENT_LOG: log,
});
let session;
try {
  const token = (await (await fetch(`${backend.base}/auth/native/password`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: EMAIL, password: PASSWORD }) })).json()).accessToken;
  await fetch(`${backend.base}/projects`, { method: "POST", headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` }, body: JSON.stringify({ name: "Bench" }) });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  const click = (css) =>
    session.executeAsync(
      `for (let i = 0; i < 200; i++) { const e = [...document.querySelectorAll(arguments[0])].find((e) => !e.disabled && (!arguments[1] || e.textContent.trim() === arguments[1])); if (e) { e.click(); return true; } await new Promise((r) => setTimeout(r, 50)); } return false;`,
      css,
    );
  await click(["button", "Bench"]);
  await click(["button", "Studio"]);
  await click(["button", "New session"]);
  assert.ok(await appears(session, '[data-agent-option="claude"]'));
  await click(['[data-agent-option="claude"]', ""]);
  const expected = expectedChecksum();
  await click(["[data-start-agent]", ""]);
  // The agent prints once its view is attached and told it to go.
  const key = await waitFor(async () => Object.keys(await session.execute(`return window.__pelloraTerminalBytes ?? {};`))[0], "the terminal view");
  const [sessionId, agentId] = key.split("/");
  // The web process's main thread has the process's own id.
  const [web] = markedPids(`XDG_RUNTIME_DIR=${world.env.XDG_RUNTIME_DIR}`).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`).endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
  assert.ok(web, "the web process");
  const mainCpu = () => threadCpuMs(web, web);
  // As many bytes straight into the same widget, lines of the same length
  // headed by `word`: MB/s and the main thread's CPU time. The pieces are
  // made first, apart from the writes, so that the main thread's time while
  // writing is the widget's alone.
  const writeStraight = async (word) => {
    await session.execute(
      `const [lines, word] = arguments;
       const pieces = (window.__pelloraBenchPieces = []);
       const step = 1100; // about 16 KiB, like the reader's pieces
       for (let first = 1; first <= lines; first += step) {
         let text = "";
         for (let n = first; n < Math.min(first + step, lines + 1); n++) text += word + " " + String(n).padStart(8, "0") + "\\r\\n";
         pieces.push(new TextEncoder().encode(text));
       }`,
      [lines, word],
    );
    const cpuFrom = mainCpu();
    const elapsed = await session.executeAsync(
      `const entry = Object.values(window.__pelloraTerminalBytes)[0];
       const pieces = window.__pelloraBenchPieces;
       delete window.__pelloraBenchPieces;
       // The widget throws away writes once 50 MB wait unparsed: at most
       // 4 MiB are handed over ahead of its write callbacks, as in the view.
       const began = performance.now();
       const ahead = [];
       for (const piece of pieces) {
         ahead.push(entry.writeDirectly(piece));
         if (ahead.length * piece.length > 4 * 1024 * 1024) await ahead.shift();
       }
       await Promise.all(ahead);
       return performance.now() - began;`,
    );
    return { rate: total / 1e6 / (elapsed.value / 1000), cpu: mainCpu() - cpuFrom };
  };
  // Both figures are taken with the view warm. The first flood into a fresh
  // view also pays for the engine compiling xterm.js's parser and for the
  // page's memory growing to its working size (tens of thousands of page
  // faults): taken cold, the app's figure would carry that and the widget's
  // own, measured second, would not. The cold write is printed beside them;
  // its lines differ from the agent's, so the last line shown is the agent's.
  const cold = await writeStraight("warm");
  const appCpuFrom = mainCpu();
  await invoke(session, "agent_write", { sessionId, agentId, data: "\r" });

  const record = await waitFor(
    async () => {
      const all = await session.execute(`return window.__pelloraTerminalBytes ?? {};`);
      const entry = Object.values(all)[0];
      return entry && entry.bytes >= total && entry.lastWrittenAt > 0 ? entry : null;
    },
    "every byte to be written",
    3000,
  ).catch(async (failure) => {
    console.error("written so far:", JSON.stringify(await session.execute(`return window.__pelloraTerminalBytes ?? {};`)));
    throw failure;
  });
  const appCpu = mainCpu() - appCpuFrom;
  console.error("all bytes written");
  const start = Number(fs.readFileSync(path.join(log, "start"), "utf8"));
  const endToEnd = total / 1e6 / ((record.lastWrittenAt - start) / 1000);
  assert.equal(record.bytes, total, "byte count");
  assert.equal(record.checksum, expected, "checksum");
  const lastLine = `line ${String(lines).padStart(8, "0")}`;
  await waitFor(
    async () => (await session.execute(`return document.querySelector("[data-terminal] .xterm-rows")?.textContent ?? "";`)).includes(lastLine),
    `the last line (${lastLine}) to show`,
  );

  console.error("last line shown");
  const own = await writeStraight("line");
  const cpu = (ms) => `${(ms / 1000).toFixed(2)} s main-thread CPU`;
  console.log(`xterm.js write into the fresh view: ${cold.rate.toFixed(1)} MB/s (${cpu(cold.cpu)})`);
  console.log(`pty -> xterm.js in the app: ${endToEnd.toFixed(1)} MB/s (goal >= 20 on an idle machine; ${mib} MiB, checksum ok; ${cpu(appCpu)})`);
  console.log(`xterm.js write, same bytes, same view: ${own.rate.toFixed(1)} MB/s (${cpu(own.cpu)})`);
  console.log(`ratio: ${(endToEnd / own.rate).toFixed(2)} (goal >= 0.9)`);
} finally {
  try { await session?.delete(); } catch {}
  driver.stop();
  for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) try { process.kill(pid, "SIGTERM"); } catch {}
  world.remove();
  backend.child.kill();
}
