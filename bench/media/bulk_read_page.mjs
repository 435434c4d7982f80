// Reading a 64 MiB video in the real web view, the way the media checks do
// (whole file, leading bytes sniffed, SHA-256 of every byte): once through
// the bulk path (a same-origin app:// fetch answered with the bytes) and once
// through the fs plug-in's read_file (Base64 text over the bridge), checking
// that both see the same bytes, and printing MB/s of each and their ratio.
// What bounds the bulk path: WebKitGTK pulls an app:// answer from its stream
// 8 KiB at a time (counted with a preloaded g_input_stream_read_async: 2048
// reads of at most 8192 bytes for 16 MiB), each read a main-loop turn of the
// app and a message to the web process, so a busy machine slows it most.
//   PELLORA_BIN=… node bench/media/bulk_read_page.mjs [MiB] [rounds]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { desktopWorld, endDesktopRun, startBackend } from "../../tests/desktop/support/world.mjs";
import { appears } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const mib = Number(process.argv[2] ?? 64);
const rounds = Number(process.argv[3] ?? 3);

const world = desktopWorld("bulk-read-bench");
const file = path.join(world.root, "video.mp4");
const bytes = Buffer.alloc(mib * 1024 * 1024);
for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
bytes.write("\0\0\0\x20ftypisom", 0, "latin1");
fs.writeFileSync(file, bytes);
const expected = createHash("sha256").update(bytes).digest("hex");
// The file counts as chosen before: it is in the list of files the page may read.
fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
fs.writeFileSync(path.join(world.env.PELLORA_DATA_DIR, "fs-scope.json"), JSON.stringify({ files: [file], folders: [] }));

const backend = await startBackend(binary);
const driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base });
const session = await Session.create(driver.base, binary);
try {
  assert.equal(await appears(session, "#root *"), true);
  const run = async (way) =>
    (
      await session.executeAsync(
        `const [way, file] = arguments;
         const started = performance.now();
         let buffer;
         if (way === "bulk") {
           const utf8 = new TextEncoder().encode(file);
           const name = btoa(String.fromCharCode(...utf8)).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
           buffer = await (await fetch("/__fs/read/" + name)).arrayBuffer();
         } else {
           const text = await window.__PELLORA_IPC__.invoke("plugin:fs|read_file", { path: file });
           const binary = atob(text);
           const view = new Uint8Array(binary.length);
           for (let i = 0; i < binary.length; i++) view[i] = binary.charCodeAt(i);
           buffer = view.buffer;
         }
         const read = performance.now() - started;
         const head = new Uint8Array(buffer, 4, 4);
         const sniffed = String.fromCharCode(...head) === "ftyp" ? "video/mp4" : null;
         const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
         const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
         return { ms: performance.now() - started, read, size: buffer.byteLength, sniffed, hex };`,
        [way, file],
      )
    ).value;

  const figures = {};
  for (const way of ["bulk", "base64"]) {
    const times = [];
    const reads = [];
    for (let i = 0; i < rounds; i++) {
      const answer = await run(way);
      assert.ok(answer, `${way} read answered`);
      assert.equal(answer.size, bytes.length);
      assert.equal(answer.sniffed, "video/mp4");
      assert.equal(answer.hex, expected);
      times.push(answer.ms);
      reads.push(answer.read);
    }
    times.sort((a, b) => a - b);
    reads.sort((a, b) => a - b);
    figures[way] = mib / 1.048576 / (times[Math.floor(times.length / 2)] / 1000);
    const read = reads[Math.floor(reads.length / 2)];
    console.log(
      `${way.padEnd(6)} ${mib} MiB: read ${read.toFixed(0)} ms (${(mib / 1.048576 / (read / 1000)).toFixed(1)} MB/s); ` +
        `read + sniff + SHA-256 ${times[Math.floor(times.length / 2)].toFixed(0)} ms (${figures[way].toFixed(1)} MB/s)`,
    );
  }
  console.log(`bulk path / Base64 read_file: ${(figures.bulk / figures.base64).toFixed(2)}×`);
  assert.ok(figures.bulk > figures.base64, "the bulk path must be the faster");
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
