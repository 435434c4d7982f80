// End to end once with the real built-in agent: a message through the chat
// screens reaches the provider stand-in, and its streamed answer shows as a
// finished turn.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { endDesktopRun, startProviderStandin } from "../support/world.mjs";
import { appears, until as untilIn } from "../support/page.mjs";
import { openChat, startChatWorld } from "../support/chat_ui_world.mjs";

const binary = process.env.PELLORA_BIN;
let standin;
let run;

before(async () => {
  standin = await startProviderStandin(binary);
  run = await startChatWorld(binary, "chat-ui-real", null, `${standin.base}/openai/v1`);
});

after(async () => {
  await endDesktopRun({ ...run, binary });
  standin?.child.kill();
});

test("a message to the real agent comes back as a streamed, finished turn", { timeout: 120000 }, async () => {
  const { session } = run;
  await fetch(`${standin.base}/__control/chat`, {
    method: "POST",
    signal: AbortSignal.timeout(30000),
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ text: "Three ideas for the spring post.", pieces: 4 }),
  });
  await openChat(session, (body, args) => untilIn(session, body, args));
  const field = await session.findElement("[data-chat-field]");
  await session.command("POST", `/element/${field}/value`, { text: "Give me ideas\uE007" });
  assert.ok(await appears(session, "[data-chat-user]", "Give me ideas"));
  assert.ok(await appears(session, '[data-turn-end="done"]', "Three ideas for the spring post."), "the finished turn");
  assert.ok(await appears(session, "[data-turn-meta]", "standin-chat"));
});
