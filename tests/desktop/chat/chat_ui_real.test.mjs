// End to end with the real built-in agent against the provider stand-in and
// the development backend: a message through the chat screens comes back as
// a streamed, finished turn; app actions that fail at the backend (a save
// without a title, labels on content that isn't there, a request and a
// publish to an account the person doesn't have) read as failed, each row
// naming what the agent tried and saying in the person's language what was
// left undone, with the app's own reason after it, never "Saved" beside the
// backend's JSON.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { backendApi, endDesktopRun, startProviderStandin } from "../support/world.mjs";
import { appears, pressWhenReady, until as untilIn } from "../support/page.mjs";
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

const app = (id, action, args) => ({ id, name: "pellora", arguments: { action, args } });

// The step rows of the chat: state and what they say.
const rows = (session) =>
  untilIn(
    session,
    `const found = [...document.querySelectorAll("[data-step-row]")].map((r) => ({ id: r.dataset.stepRow, state: r.dataset.stepState, text: r.querySelector("button").textContent }));
     return found.length === args[0] && found.every((r) => r.state !== "run") ? found : null;`,
    [4],
  );

test("the agent's failed app actions say what failed in the person's language, in English and Vietnamese", { timeout: 240000 }, async () => {
  const { session, backend } = run;
  const token = (await backendApi(backend, "POST", "/auth/native/password", null, { email: "chat-ui-real@example.test", password: "correct horse battery" })).accessToken;
  const [project] = (await backendApi(backend, "GET", "/projects", token)).items;
  const content = await backendApi(backend, "POST", `/projects/${project.id}/content`, token, { internalTitle: "Spring tea", variants: { shared: { body: "Half price", media: [] } }, labels: [] });
  await fetch(`${standin.base}/__control/chat`, {
    method: "POST",
    signal: AbortSignal.timeout(30000),
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify([
      {
        toolCalls: [
          app("c-save", "save", { body: "Spring is here" }),
          app("c-label", "label", { contentId: "no-such-content", add: ["spring"] }),
          app("c-request", "publication_request", { contentId: content.id, destinationIds: ["no-such-account"] }),
          app("c-publish", "publish", { contentId: content.id, destinationIds: ["no-such-account"], settings: { privacy: "public" } }),
        ],
      },
      { text: "None of that went through." },
    ]),
  });
  const until = (body, args) => untilIn(session, body, args);
  // The chat the test above opened, or a new session's.
  if (!(await until(`return !!document.querySelector("[data-chat-field]");`))) await openChat(session, until);
  const field = await session.findElement("[data-chat-field]");
  await session.command("POST", `/element/${field}/value`, { text: "Save it and ask me to publish\uE007" });
  assert.ok(await appears(session, '[data-turn-end="done"]', "None of that went through."), "the finished turn");

  const WORDS = {
    en: [
      ["c-save", "Save", "The draft wasn’t saved. Give the draft a title."],
      ["c-label", "Label", "The labels weren’t changed."],
      ["c-request", "Ask you to publish", "You weren’t asked to publish it."],
      ["c-publish", "Publish", "Nothing was published. No destination no-such-account among the person’s accounts."],
    ],
    vi: [
      ["c-save", "Lưu", "Bản nháp chưa được lưu. Give the draft a title."],
      ["c-label", "Gắn nhãn", "Nhãn không được thay đổi."],
      ["c-request", "Nhờ bạn đăng", "Chưa có yêu cầu nào nhờ bạn đăng nội dung này."],
      ["c-publish", "Đăng", "Chưa có gì được đăng. No destination no-such-account among the person’s accounts."],
    ],
  };
  for (const language of ["en", "vi"]) {
    if (language === "vi") {
      // Chosen in the account screen; the session, opened again, reads its chat in it.
      for (const text of ["Close session", "Account & settings", "Appearance", "Tiếng Việt"]) await pressWhenReady(session, text, { visible: true });
      assert.ok(await until(`return document.documentElement.lang === "vi" || null;`));
      assert.ok(await until(`const b = [...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim().startsWith("Xưởng làm việc")); if (!b) return null; b.click(); return true;`));
      assert.ok(await until(`const row = [...document.querySelectorAll("tr")].find((r) => /New session · |Phiên mới · /.test(r.textContent)); if (!row) return null; row.click(); return true;`));
      assert.ok(await until(`return document.querySelector("[data-chat]") ? true : null;`), "the chat tab again");
    }
    // A turn with a failed step shows its steps open.
    const shown = await rows(session);
    assert.ok(shown, `${language}: the four rows`);
    for (const [id, verb, sentence] of WORDS[language]) {
      const row = shown.find((r) => r.id === id);
      assert.equal(row?.state, "fail", `${language} ${id}`);
      assert.ok(row.text.startsWith(verb), `${language} ${id}: ${row.text}`);
      assert.ok(row.text.includes(sentence), `${language} ${id}: ${row.text}`);
      assert.ok(!row.text.includes("{"), `${language} ${id} shows no JSON: ${row.text}`);
    }
  }
});
