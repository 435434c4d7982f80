// Streaming into a long chat in the real web view: the app under Xvfb with
// the scripted built-in agent, a conversation of 2,000 entries, then 5,000
// text deltas written in one burst. Prints, each beside its goal, how long
// the conversation took to show once its tab appeared, the gaps between
// animation frames from the stream's first event to its last character
// shown (median, 95th percentile, longest) and the longest time the page's
// main thread was held meanwhile; then the time from sending the message to
// the last character shown.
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
  // Timed in the page, as the page's own changes happen: when the chat tab
  // is put in the page and when its column first holds rows of the whole
  // conversation (only the rows near the view are in the page; each says
  // how many there are).
  await session.execute(`
    performance.clearMarks("chat attach answered");
    const seen = (window.__shown = { tab: null, rows: null });
    const watch = new MutationObserver(() => {
      if (seen.tab === null && document.querySelector("[data-chat]")) seen.tab = performance.now();
      const row = document.querySelector("[data-chat] [aria-setsize]");
      if (row && Number(row.getAttribute("aria-setsize")) >= arguments[0]) {
        seen.rows = performance.now();
        watch.disconnect();
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-setsize"] });`, [count]);
  await openChat(session, until);
  // The page marks when the native side answered the tab's attach: what
  // comes before it is not the page's work.
  const times = await until(`const seen = window.__shown; if (!seen || seen.rows === null) return null;
    return { ...seen, answered: performance.getEntriesByName("chat attach answered")[0]?.startTime ?? null };`);
  assert.ok(times, "the conversation's rows");
  const shown = times.rows - times.tab;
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
  const rank = (sorted, share) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * share) - 1)] ?? 0;
  const median = rank(gaps, 0.5);
  // From the last frame before the stream's first event reached the page:
  // the typing and the wait for the agent's first answer are left out.
  const from = Math.max(0, frames.findIndex((t) => t >= (result.first ?? 0)) - 1);
  const streamed = gapsOf(frames.slice(from));
  // Other work on the machine shows in every figure below.
  const load = os.loadavg()[0].toFixed(1);
  console.log(`chat stream: ${deltas} deltas into ${count} entries (idle page: ${idle} frames in 1 s, reached after ${warm} ms; load ${load} on ${os.cpus().length} cores)`);
  const ms = (value) => `${value.toFixed(0)} ms`;
  const answered = times.answered === null ? "" : `: the attach answered after ${ms(times.answered - times.tab)}, the rows were drawn ${ms(times.rows - times.answered)} later`;
  console.log(`  conversation shown ${ms(shown)} after its tab appeared (goal ≤ 150 ms)${answered}`);
  console.log(`  while streaming: frames ${streamed.length + 1}, gap median ${ms(rank(streamed, 0.5))}, p95 ${ms(rank(streamed, 0.95))} (goal ≤ 33 ms), longest ${ms(streamed.at(-1) ?? 0)}`);
  console.log(`  main thread held for up to ${ms(result.held)} at a time (goal ≤ 50 ms)`);
  console.log(`  from sending: frames ${frames.length}, gap median ${ms(median)}, longest ${ms(gaps.at(-1) ?? 0)}; last character shown after ${ms(result.done)}`);
  assert.ok(frames.length > 1);
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
