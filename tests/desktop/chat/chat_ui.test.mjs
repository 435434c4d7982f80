// End to end through the chat screens of the real app: a signed-in person
// with a provider set up starts the built-in agent in a session, played by
// the scripted pellora-agent, and chats with it: the greeting, a streamed
// answer and its finished turn, a queued message sent now, a stop with
// Escape, a step limit continued, a parked task retried, an approval card
// allowed from now on and its rule removed, skipped permissions, the web
// mark cleared, failure cards, a skill notice, and a gap in the event
// numbers mended by a new attach.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressPicked, until as untilIn } from "../support/page.mjs";
import { openChat, startChatWorld } from "../support/chat_ui_world.mjs";

const until = (body, args) => untilIn(session, body, args);

const binary = process.env.PELLORA_BIN;
let backend;
let world;
let driver;
let session;
let ops;

const now = Date.now();
const user = (id, text, at) => ({ id, kind: "pi.user", model: [{ role: "user", content: [{ type: "text", text }], timestamp: at }] });
const reply = (id, at, content, stopReason = "stop", more = {}) => ({
  id,
  kind: "pi.assistant",
  model: [{ role: "assistant", content, stopReason, provider: "openai", model: "gpt-5", timestamp: at, ...more }],
});
const event = (id, data) => ({ id, kind: "pellora.event", data: { at: now, ...data } });
const appended = (entry) => `ev ${JSON.stringify({ type: "entry_appended", entry })}`;
const run = (requestName) => `ev {"type":"run_start","inputs":["{{${requestName}.requestId}}"]}`;
const turnOf = (name, entry) => [`expect ${name} "op":"prompt"`, `ack ${name} {"accepted":true}`, run(name), appended(entry)];

const answer = reply("a1", now + 3000, [{ type: "text", text: "Here is **your** post." }]);
const SKILL_NOTICE = "[pellora] The person installed the skill “brief” you proposed, for this project. They can run it now with /brief.";
const history = [
  user("u1", "Write a post", now + 1000),
  answer,
  user("u2", "Second", now + 4000),
  user("u3", "Third", now + 5000),
  event("s1", { type: "step_limit", rounds: 40 }),
  event("t1", { type: "task_parked", kind: "task", taskId: "task-7", about: "Scan the launch notes" }),
  event("t2", { type: "task_retried", taskId: "task-7" }),
  user("u4", "Once more", now + 6000),
  reply("a4", now + 6500, [], "error", { errorMessage: "401 invalid api key" }),
  user("u5", "And again", now + 7000),
  reply("a5", now + 7500, [], "error", { errorMessage: "429 slow down" }),
  { id: "k1", kind: "pellora.input", data: { source: "skill" }, model: [{ role: "user", content: [{ type: "text", text: SKILL_NOTICE }], timestamp: now + 8000 }] },
];
const byId = (id) => history.find((entry) => entry.id === id);

// The first process plays the whole conversation, step by step as the test
// acts; later ones (none are expected) only say they are ready.
const SCRIPT = [
  "auto snapshot",
  "ready",
  "snapshot",
  // A message and its answer, streamed with a pause so the caret shows: the
  // rest comes once the test has seen it and asks for a summary.
  ...turnOf("p1", byId("u1")),
  'ev {"type":"message_start","message":{"role":"assistant","content":[]}}',
  'ev {"type":"message_update","changes":[{"type":"text_start","contentIndex":0,"block":{"type":"text","text":""}},{"type":"text_delta","contentIndex":0,"delta":"Here is "}]}',
  'expect go "op":"show_summary"',
  'ack go {"shown":true}',
  'ev {"type":"message_update","changes":[{"type":"text_delta","contentIndex":0,"delta":"**your** post."}]}',
  `ev ${JSON.stringify({ type: "message_end", entry: answer })}`,
  // Delivered twice, shown once.
  appended(answer),
  'ev {"type":"run_end"}',
  // A turn that runs until it is stopped; a message queued meanwhile is
  // sent now, which stops it first; Escape stops the next.
  ...turnOf("p2", byId("u2")),
  'expect x1 "op":"abort"',
  "ack x1 {}",
  'ev {"type":"run_end"}',
  ...turnOf("p3", byId("u3")),
  'expect x2 "op":"abort"',
  "ack x2 {}",
  'ev {"type":"run_end"}',
  appended(byId("s1")),
  'expect c1 "op":"continue"',
  "ack c1 {}",
  // A background task that couldn't start is retried from the chat.
  appended(byId("t1")),
  'expect r1 "op":"retry_task"',
  "ack r1 {}",
  appended(byId("t2")),
  // A shell command that asks; the card is answered in the chat.
  'req d1 policy.decide {"callId":"call-rm","tool":"bash","args":{"command":"rm -rf build"},"conversation":{},"depth":0}',
  'expect D "id":"d1"',
  'ev {"type":"entry_appended","entry":{"id":"q1","kind":"pellora.event","data":{"type":"approval_asked","callId":"call-rm","at":' +
    now +
    ',"kind":"command","title":"{{D.result.approval.title}}","command":"rm -rf build #\\u202etxt.gnp","suggestedRule":"{{D.result.approval.suggestedRule}}","offerAlways":true}}}',
  'req w1 policy.wait {"callId":"call-rm"}',
  'expect W "id":"w1"',
  'ev {"type":"entry_appended","entry":{"id":"q2","kind":"pellora.event","data":{"type":"approval_answered","callId":"call-rm","answer":"{{W.result.answer}}"}}}',
  // The conversation reads the web.
  'req t1 taint.report {"source":"web_search","detail":"spring trends"}',
  // Two failing turns.
  ...turnOf("p4", byId("u4")),
  appended(byId("a4")),
  'ev {"type":"run_end"}',
  ...turnOf("p5", byId("u5")),
  appended(byId("a5")),
  'ev {"type":"run_end"}',
  appended(byId("k1")),
  // A gap in the numbering: the tab attaches again and gets the whole
  // conversation, with the entry it missed, once.
  'expect g "op":"prompt"',
  'ack g {"accepted":true}',
  `snapshot ${JSON.stringify({ entries: [...history, event("v1", { type: "view_shown", title: "Launch plan" })], run: null })}`,
  "seq 100",
  appended(event("v1", { type: "view_shown", title: "Launch plan" })),
  // A changed effort that the agent refuses.
  'expect sm "op":"set_model"',
  "nack sm unavailable That model isn’t available any more.",
].join("\n");

before(async () => {
  ({ backend, world, driver, session, ops } = await startChatWorld(binary, "chat-ui", SCRIPT));
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// The shown, enabled button with that text (or title, or label) inside
// `scope`, clicked once the sheets stand still and their quiet time is over.
async function press(text, scope = "body") {
  const pick = `[...(document.querySelector(args.scope)?.querySelectorAll("button") ?? [])]
    .find((b) => (b.textContent.trim() === args.text || b.title === args.text || b.getAttribute("aria-label") === args.text) && !b.disabled && b.checkVisibility())`;
  assert.equal(await pressPicked(session, pick, { text, scope }), true, `the button “${text}”`);
}

const textIn = (css) => session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [css]);
const shows = (css, text) => appears(session, css, text).then((seen) => assert.ok(seen, `${css} showing “${text}”`));

async function typeInChat(keys) {
  const field = await session.findElement("[data-chat-field]");
  await session.command("POST", `/element/${field}/value`, { text: keys });
}

const sawOp = (op, check = () => true) => waitFor(() => ops().some((line) => line.op === op && check(line)), `the agent to get “${op}”`, 200);

test("chatting with the built-in agent through the chat screens", { timeout: 300000 }, async () => {
  await openChat(session, until);
  await shows("[data-chat-greeting]", "What should we work on?");
  await shows("[data-chat-greeting]", "It knows Acme Tea’s brand context");
  const choices = (await invoke(session, "providers_agent_choices")).value.choices;
  // The name a provider goes by: its only choice's label.
  const own = choices.filter((choice) => choice.provider === "openai");
  assert.equal(own.length, 1, JSON.stringify(choices));
  const name = own[0].label;

  // A message: its bubble, the answer streaming with a caret, then the
  // finished turn with Copy, Retry and its meta line.
  await typeInChat("Write a post\uE007");
  await shows("[data-chat-user]", "Write a post");
  await shows("[data-turn-live]", "Here is");
  assert.ok(await appears(session, "[data-chat-caret]"), "a caret while the answer streams");
  // It stands at the end of the text, on its line (the reply waits after
  // “Here is ”).
  const caretAt = await session.execute(`
    const caret = document.querySelector("[data-turn-live] [data-chat-caret]").getBoundingClientRect();
    const paragraph = document.querySelector("[data-turn-live] [data-chat-text] p");
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    const rects = range.getClientRects();
    const end = rects[rects.length - 1];
    return { left: caret.left - end.right, middle: caret.top + caret.height / 2 - (end.top + end.height / 2), height: caret.height };`);
  assert.ok(Math.abs(caretAt.left) <= 4 && Math.abs(caretAt.middle) <= 4 && caretAt.height > 8, `the caret at the text's end: ${JSON.stringify(caretAt)}`);
  const ids = await session.execute(`return { sessionId: document.querySelector("[data-session-workspace]").dataset.sessionWorkspace, agentId: document.querySelector("[data-chat]").dataset.chat };`);
  assert.deepEqual((await invoke(session, "agent_send", { ...ids, op: { op: "show_summary", entryId: "a1" } })).value, { shown: true });
  await shows('[data-turn-end="done"]', "Here is your post.");
  assert.deepEqual(await textIn('[data-turn-end="done"] strong'), ["your"]);
  assert.deepEqual(await textIn('[data-turn-end="done"] [data-chat-text]'), ["Here is your post."], "the answer shown once");
  for (const label of ["Copy", "Retry"]) await shows('[data-turn-end="done"] button', label);
  await shows("[data-turn-meta]", `${name} · gpt-5`);

  // Enter while working queues; Send now stops the turn and sends it.
  await typeInChat("Second\uE007");
  await sawOp("prompt", (line) => line.text === "Second");
  await shows("[data-chat-hint]", "Working · Esc to stop · you can keep typing");
  await typeInChat("Third\uE007");
  await shows("[data-chat-queued]", "Queued · Third");
  await press("Send now");
  await sawOp("prompt", (line) => line.text === "Third");
  const sent = ops().map((line) => line.op === "prompt" ? `prompt:${line.text}` : line.op);
  assert.deepEqual(sent.slice(sent.indexOf("prompt:Second")), ["prompt:Second", "abort", "prompt:Third"]);
  // Escape stops the turn.
  await shows("[data-chat-user]", "Third");
  await typeInChat("\uE00C");
  await waitFor(() => ops().filter((line) => line.op === "abort").length === 2, "a second abort");

  // A step limit offers to continue.
  await shows('[data-chat-event="step_limit"]', "Stopped after 40 steps");
  await press("Continue", '[data-chat-event="step_limit"]');
  await sawOp("continue", (line) => line.entryId === "s1");

  // A parked task offers its retry until the agent says it was retried.
  await shows('[data-chat-event="task_parked"]', "A task stopped after failing to start 5 times");
  await press("Retry the step", '[data-chat-event="task_parked"]');
  await sawOp("retry_task", (line) => line.taskId === "task-7");
  await shows('[data-chat-event="task_retried"]', "Retried the stopped step");
  assert.equal(await session.execute(`return document.querySelector('[data-chat-event="task_parked"] button') === null;`), true);

  // An approval card allowed from now on folds to its line; its rule shows
  // in the mode menu and goes when removed.
  // A direction override in the command shows as its code, not reversing the
  // rest into a harmless-looking comment.
  await shows("[data-approval-card] pre", "rm -rf build #⟨U+202E⟩txt.gnp");
  // Before it is accepted, the card says what the rule will let through.
  await shows("[data-rule-reach]", "From now on rm runs without asking, outside the kernel’s fence, with any arguments but those that would make a command the allowlist knows open a terminal or run another program. Every other command on a line with it runs as it would alone.");
  await press("Allow rm from now on", "[data-approval-card]");
  await shows("[data-approval-line]", "You allowed Shell(rm");
  await shows("[data-approval-line]", "from now on");
  await press("Permission mode for this tab");
  await shows("[data-chat-rules]", "Shell(rm");
  const rule = (await textIn("[data-chat-rule] code"))[0];
  await press(`Remove ${rule}`);
  await shows('[role="menu"]', "“Allow … from now on” on a card adds a rule here.");

  // Skipping permissions asks first, then warns at the top.
  await until(`const o = [...document.querySelectorAll('[role="menuitemradio"]')].find((o) => o.textContent.startsWith("Skip permissions")); if (!o) return null; o.click(); return true;`);
  await shows('[role="menu"]', "Skip permissions for this tab?");
  await press("Skip permissions", '[role="menu"]');
  await shows("[data-chat-skip-warning]", "commands, file changes and spending run without asking");

  // The web mark after the search, cleared.
  await shows("[data-chat-web-mark]", "This conversation read the web · publishing asks you first");
  await press("Clear…");
  await press("Clear the mark");
  await waitFor(async () => !(await session.execute(`return !!document.querySelector("[data-chat-web-mark]");`)), "the mark to go");

  // Failure cards: a rejected key, then a rate limit on the last turn.
  await typeInChat("Once more\uE007");
  await shows('[data-failure-card="key_rejected"]', `${name} rejected the key`);
  await shows('[data-failure-card="key_rejected"] button', "Replace key…");
  await typeInChat("And again\uE007");
  await shows('[data-failure-card="limit_reached"]', `${name}’s rate limit is reached`);
  assert.equal(await session.execute(`return document.querySelectorAll("[data-failure-card]").length;`), 1, "only the last turn has the card");

  // The app's own skill notice.
  await shows("[data-chat-notice]", "You installed brief for this project");

  // A gap in the numbering: attached again, nothing shown twice.
  await typeInChat("Go\uE007");
  await shows('[data-chat-event="view_shown"]', "Showed “Launch plan” in the panel");
  assert.equal(await session.execute(`return document.querySelectorAll('[data-chat-user="u1"]').length;`), 1);
  assert.equal(await session.execute(`return document.querySelectorAll('[data-chat-event="view_shown"]').length;`), 1);
  assert.ok(ops().filter((line) => line.op === "snapshot").length >= 1, "a new attach asked for a snapshot");

  // The effort slider: two moves send one change after a pause; refused, it
  // moves back.
  await press("Model and effort for this tab");
  const shown = () => session.execute(`return document.querySelector("[data-chat-effort] .justify-between > span:nth-child(2)")?.textContent;`);
  const start = await shown();
  // Two moves as the range input reports them, 100 ms apart. The label is
  // read in the page right after the second move: the refusal moves it back
  // 350 ms later, sooner than a poll from here may come under load.
  const moved = (await session.executeAsync(`
    const input = document.querySelector('[data-chat-effort] input[type="range"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    for (const step of [1, 2]) {
      if (step > 1) await new Promise((r) => setTimeout(r, 100));
      set.call(input, String(Number(input.min) + step));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
    await new Promise((r) => setTimeout(r, 0));
    return document.querySelector("[data-chat-effort] .justify-between > span:nth-child(2)")?.textContent;`)).value;
  assert.notEqual(moved, start, "the slider moved");
  await sawOp("set_model");
  await shows("[data-chat-op-error]", "That model isn’t available any more.");
  await waitFor(async () => (await shown()) === start, "the slider to move back");
  assert.equal(ops().filter((line) => line.op === "set_model").length, 1, "one change for two moves");
});
