// Streaming into a long chat in the real web view: the app under Xvfb with
// the scripted built-in agent, a conversation of 2,000 entries, then 5,000
// text deltas written in one burst. Prints the median and longest gap
// between animation frames while they arrive and the time from sending the
// message to the last character shown (the goal is a median gap of at most
// 20 ms), the same gaps from the stream's first event on,
// and the longest time the page's main thread was held meanwhile; before
// that, how long the conversation took to show once its tab appeared.
//   PELLORA_BIN=… node bench/chat/chat_page.mjs [deltas] [entries]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import os from "node:os";
import { openChat, startChatWorld } from "../../tests/desktop/support/chat_ui_world.mjs";
import { endDesktopRun, waitFor } from "../../tests/desktop/support/world.mjs";
import { until as untilIn } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
const deltas = Number(process.argv[2] ?? 5000);
const count = Number(process.argv[3] ?? 2000);
const MARK = "END-OF-STREAM";

const at = Date.now() - count * 1000;
const words = "The spring launch needs a short post for each channel, a banner and a reply to the comments that came in overnight.";
const entries = [];
for (let i = 0; i < count; i += 2) {
  entries.push({ id: `u${i}`, kind: "pi.user", model: [{ role: "user", content: [{ type: "text", text: `${i}: ${words}` }], timestamp: at + i * 1000 }] });
  entries.push({
    id: `a${i}`,
    kind: "pi.assistant",
    model: [{ role: "assistant", content: [{ type: "text", text: `**${i}** ${words}\n\n- one\n- two` }], stopReason: "stop", provider: "openai", model: "gpt-5", timestamp: at + i * 1000 + 500 }],
  });
}
const burst = [];
for (let i = 0; i < deltas - 1; i++) burst.push(`ev {"type":"message_update","changes":[{"type":"text_delta","contentIndex":0,"delta":"w${i} "}]}`);
burst.push(`ev {"type":"message_update","changes":[{"type":"text_delta","contentIndex":0,"delta":"${MARK}"}]}`);
const script = [
  "auto snapshot",
  "ready",
  `snapshot ${JSON.stringify({ entries, run: null })}`,
  'expect p "op":"prompt"',
  'ack p {"accepted":true}',
  'ev {"type":"run_start","inputs":["{{p.requestId}}"]}',
  'ev {"type":"message_start","message":{"role":"assistant","content":[{"type":"text","text":""}]}}',
  ...burst,
].join("\n");

const { backend, world, driver, session } = await startChatWorld(binary, "chat-bench", script);
try {
  const until = (body, args) => untilIn(session, body, args);
  await openChat(session, until);
  const opened = Date.now();
  // Only the rows near the view are in the page; each says how many there are.
  await until(`const row = document.querySelector("[data-chat] [aria-setsize]"); return row && Number(row.getAttribute("aria-setsize")) >= args[0] ? true : null;`, [count]);
  const shown = Date.now() - opened;
  // Frames per second of the page with nothing to do. For a few seconds
  // after start-up and after the conversation first shows, the web view
  // under Xvfb draws 0 or 1 frames a second while the page's timers run on
  // time (the frames wait on the compositor, which draws with Mesa's
  // software renderer here); after that it keeps the display's 60 a second.
  // Measuring starts once the idle page is back at its display rate.
  const idleRate = async () =>
    (await session.executeAsync(`
      let frames = 0;
      const end = performance.now() + 1000;
      const tick = (now) => { frames++; if (now < end) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      await new Promise((r) => setTimeout(r, 1100));
      return frames;`)).value;
  const warming = Date.now();
  let idle = await idleRate();
  for (let i = 0; i < 30 && idle < 45; i++) idle = await idleRate();
  const warm = Date.now() - warming;
  await session.execute(`
    const frames = [];
    window.__bench = { frames, done: null };
    const start = performance.now();
    // A short timer beside the frames: its longest wait is how long the
    // page's own work held the main thread.
    let last = start;
    window.__bench.held = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      window.__bench.held = Math.max(window.__bench.held, now - last);
      last = now;
      if (window.__bench.done !== null) clearInterval(timer);
    }, 4);
    const tick = (now) => {
      frames.push(now);
      const live = document.querySelector("[data-turn-live]");
      if (live && live.textContent.includes(arguments[0])) window.__bench.done = performance.now() - start;
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // When the first event of the stream reaches the page.
    const stop = window.__PELLORA_IPC__.listen("session://agent-turn", ({ payload }) => {
      if (payload?.kind !== "events") return;
      window.__bench.first = performance.now();
      stop();
    });`, [MARK]);
  const field = await session.findElement("[data-chat-field]");
  await session.command("POST", `/element/${field}/value`, { text: "Stream it\uE007" });
  const result = await waitFor(() => session.execute(`return window.__bench.done === null ? null : window.__bench;`), "the last character", 1200);
  const frames = result.frames;
  const gapsOf = (list) => list.slice(1).map((t, i) => t - list[i]).sort((a, b) => a - b);
  const gaps = gapsOf(frames);
  const median = gaps[Math.floor(gaps.length / 2)] ?? 0;
  // From the last frame before the stream's first event reached the page:
  // the typing and the wait for the agent's first answer are left out.
  const from = Math.max(0, frames.findIndex((t) => t >= (result.first ?? 0)) - 1);
  const streamed = gapsOf(frames.slice(from));
  const streamedMedian = streamed[Math.floor(streamed.length / 2)] ?? 0;
  // Other work on the machine shows in every figure below.
  const load = os.loadavg()[0].toFixed(1);
  console.log(`chat stream: ${deltas} deltas into ${count} entries (idle page: ${idle} frames in 1 s, reached after ${warm} ms; load ${load} on ${os.cpus().length} cores)`);
  console.log(`  conversation shown ${shown} ms after its tab appeared`);
  console.log(`  frames ${frames.length}, median gap ${median.toFixed(1)} ms, longest ${(gaps.at(-1) ?? 0).toFixed(1)} ms`);
  console.log(`  while streaming: frames ${streamed.length + 1}, median gap ${streamedMedian.toFixed(1)} ms, longest ${(streamed.at(-1) ?? 0).toFixed(1)} ms`);
  console.log(`  main thread held for up to ${result.held.toFixed(0)} ms at a time`);
  console.log(`  send to last character shown ${result.done.toFixed(0)} ms (goal: median gap ≤ 20 ms)`);
  assert.ok(frames.length > 1);
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
