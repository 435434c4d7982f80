import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { EMPTY_CONVERSATION, type Conversation, type Entry } from "./conversation";
import { buildItems, liveItems, printedOutput, settleEntries, stepVerb, type StepRow, type TurnItem } from "./items";
import { stepWords } from "./steps";

beforeAll(() => i18n.activate("en"));

const user = (id: string, at: number, text = "hi"): Entry => ({ id, kind: "pi.user", model: [{ role: "user", content: [{ type: "text", text }], timestamp: at }] });
const input = (id: string, at: number, data: Record<string, unknown>, text = "hi"): Entry => ({ id, kind: "pellora.input", data, model: [{ role: "user", content: [{ type: "text", text }], timestamp: at }] });
const reply = (id: string, at: number, content: unknown[], stopReason = "stop", extra: Record<string, unknown> = {}): Entry => ({
  id,
  kind: "pi.assistant",
  model: [{ role: "assistant", content, stopReason, timestamp: at, provider: "openai", model: "gpt-5", ...extra }],
});
const call = (id: string, name: string, args: Record<string, unknown>) => ({ type: "toolCall", id, name, arguments: args });
const result = (callId: string, text: string, isError = false, details?: unknown): Entry => ({
  id: `r-${callId}`,
  kind: "pi.tool-result",
  model: [{ role: "toolResult", toolCallId: callId, isError, content: [{ type: "text", text }], details }],
});
const event = (id: string, data: Record<string, unknown>): Entry => ({ id, kind: "pellora.event", data: { at: 50, ...data } });

const build = (entries: Entry[], more: Partial<Conversation> = {}, status = "idle") => buildItems({ ...EMPTY_CONVERSATION, entries, ...more }, status);
const turns = (entries: Entry[], more: Partial<Conversation> = {}, status = "idle") => build(entries, more, status).items.filter((item): item is TurnItem => item.kind === "turn");
const rowsOf = (turn: TurnItem): StepRow[] => turn.segs.flatMap((seg) => (seg.kind === "steps" ? seg.rows : []));

describe("turns", () => {
  it("a toolUse turn stays open, its result completes the row and the next reply extends it as reply 2", () => {
    const [turn] = turns([user("u1", 1000), reply("a1", 2000, [{ type: "thinking", thinking: "plan" }, call("c1", "read", { path: "a.md" })], "toolUse"), result("c1", "one\ntwo\n"), reply("a2", 4500, [{ type: "text", text: "Done." }])]);
    expect(turn!.segs.map((seg) => [seg.kind, seg.kind === "steps" ? seg.rows.length : seg.reply])).toEqual([["think", 1], ["steps", 1], ["text", 2]]);
    expect(rowsOf(turn!)[0]).toMatchObject({ object: "a.md", state: "done", detail: "2 lines", output: "one\ntwo\n" });
    expect(stepVerb(rowsOf(turn!)[0]!)).toBe("Read");
    expect(turn!.end).toMatchObject({ reason: "done", at: 4500, ms: 3500 });
    expect(turn!.input).toBe("u1");
  });

  it("a new message ends an open turn stopped at the message's time", () => {
    const [first] = turns([user("u1", 1000), reply("a1", 2000, [call("c1", "bash", { command: "ls" })], "toolUse"), user("u2", 3000)]);
    expect(first!.end).toMatchObject({ reason: "stopped", at: 3000, ms: 2000 });
    expect(rowsOf(first!)[0]!.state).toBe("stop");
  });

  it.each([
    ["stop", "done", null],
    ["aborted", "stopped", null],
    ["error", "failed", { kind: "provider_error", message: "boom", provider: "openai" }],
  ])("stop reason %s ends the turn %s", (stop, reason, failure) => {
    const [turn] = turns([user("u1", 1), reply("a1", 2, [{ type: "text", text: "x" }], stop, { errorMessage: "boom" })]);
    expect(turn!.end).toMatchObject({ reason, failure });
  });

  it("a failed entry's own failure wins over the message's error", () => {
    const failed = { ...reply("a1", 2, [], "error"), failure: { kind: "limit_reached", message: "slow down", provider: "openai", resetAt: 9 } };
    expect(turns([user("u1", 1), failed])[0]!.end!.failure).toEqual({ kind: "limit_reached", message: "slow down", provider: "openai", resetAt: 9 });
  });

  it.each([
    ["a step limit", event("p1", { type: "step_limit", rounds: 40 }), "step_limit", "Stopped after 40 steps"],
    ["an interruption by quitting", event("p1", { type: "interrupted", by: "quit" }), "interrupted", "Interrupted when Pellora closed · it carries on from here"],
    ["a crash", event("p1", { type: "interrupted" }), "interrupted", "The Pellora agent stopped unexpectedly · it carries on from here"],
    ["a fresh start", { id: "p1", kind: "pi.reset", at: 50 }, "stopped", "Started fresh from here"],
  ])("%s ends the open turn and says so", (_name, entry, reason, said) => {
    const { items } = build([user("u1", 1), reply("a1", 2, [call("c1", "bash", { command: "ls" })], "toolUse"), entry]);
    const turn = items[1] as TurnItem;
    expect(turn.end!.reason).toBe(reason);
    expect(rowsOf(turn)[0]!.state).toBe(reason === "interrupted" ? "interrupted" : "stop");
    expect(items[2]).toMatchObject({ kind: "event", text: said });
  });

  it("a live run shows the partial message and the running tool's last output line", () => {
    const partial = { role: "assistant", content: [{ type: "text", text: "Writ" }] };
    const [turn] = turns([user("u1", 1), reply("a1", 2, [call("c1", "bash", { command: "make" })], "toolUse")], { run: true, partial, tools: { c1: { name: "bash", output: "a\nbuilding x\n" } } });
    expect(turn!.live).toBe(true);
    expect(turn!.end).toBeNull();
    expect(rowsOf(turn!)[0]).toMatchObject({ state: "run", detail: "building x", output: "a\nbuilding x\n" });
    expect(turn!.segs.at(-1)).toEqual({ kind: "text", reply: 2, text: "Writ" });
  });

  it("a run with only the person's message gives a live turn; an interrupted agent shows none", () => {
    expect(turns([user("u1", 1)], { run: true })[0]).toMatchObject({ live: true, segs: [], input: "u1" });
    expect(turns([user("u1", 1)], { run: true }, "interrupted")).toEqual([]);
  });
});

describe("steps", () => {
  it.each([
    ["read", { path: "a.md" }, ["Read", "Reading", "Read"], "a.md"],
    ["ls", {}, ["List", "Listing", "Listed"], "."],
    ["grep", { query: "q" }, ["Search", "Searching", "Searched"], "q"],
    ["bash", { command: "ls -la" }, ["Run", "Running", "Ran"], "ls -la"],
    ["web_search", { query: "news" }, ["Search the web", "Searching the web", "Searched the web"], "news"],
    ["web_fetch", { url: "https://a.b" }, ["Read", "Reading", "Read"], "https://a.b"],
    ["look", { path: "x.png" }, ["Look at", "Looking at", "Looked at"], "x.png"],
    ["task", { profile: "reviewer", prompt: "Check it\nmore" }, ["Review", "Reviewing", "Reviewed"], "Check it"],
    ["task", { prompt: "Find" }, ["Research", "Researching", "Researched"], "Find"],
    ["pellora", { action: "label", add: ["a", "b"], remove: ["c"] }, ["Label", "Labelling", "Labelled"], "+a, +b, −c"],
    ["pellora", { action: "publish", publicTitle: "Spring" }, ["Publish", "Publishing", "Published"], "Spring"],
    ["pellora", { action: "publish", args: { publicTitle: "Spring" } }, ["Publish", "Publishing", "Published"], "Spring"],
    ["pellora", { action: "dance" }, ["Pellora dance", "Pellora dance", "Pellora dance"], ""],
    ["mystery", { name: "n", other: "o" }, ["mystery", "mystery", "mystery"], "n"],
    ["grep", { pattern: ["a", "b"] }, ["Search", "Searching", "Searched"], "a, b"],
  ])("%s %j: %j %s", (name, args, [ask, doing, done], object) => expect(stepWords(name, args)).toEqual({ verbs: { ask, doing, done }, object }));

  // A step claims only what happened: asked while its card waits, running
  // while it runs, done once its result came, and not run when refused.
  describe("a shell command that asks first", () => {
    const asks = [user("u1", 1), reply("a1", 2, [call("c1", "bash", { command: "rm -rf drafts/old" })], "toolUse"), event("q1", { type: "approval_asked", callId: "c1", kind: "command", title: "Run rm?" })];
    const answered = (answer: string) => event("q2", { type: "approval_answered", callId: "c1", answer, at: 60 });
    const shown = (entries: Entry[], more: Partial<Conversation> = { run: true }) => {
      const { items } = build(entries, more, "working");
      const row = rowsOf(items.find((item): item is TurnItem => item.kind === "turn")!)[0]!;
      return { items, row, said: `${stepVerb(row)} ${row.object}`, state: row.state };
    };

    it.each([
      ["waiting for the person", asks, "wait", "Run rm -rf drafts/old"],
      ["allowed and running", [...asks, answered("allow")], "run", "Running rm -rf drafts/old"],
      ["allowed and done", [...asks, answered("allow"), result("c1", "")], "done", "Ran rm -rf drafts/old"],
      ["allowed, ran and failed", [...asks, answered("allow"), result("c1", "rm: cannot remove", true)], "fail", "Ran rm -rf drafts/old"],
      ["not allowed", [...asks, answered("deny"), result("c1", "The person declined this call.", true)], "refused", "Run rm -rf drafts/old"],
      ["stopped while it waited", [...asks, user("u2", 9)], "stop", "Run rm -rf drafts/old"],
    ])("%s", (_name, entries, state, said) => expect(shown(entries)).toMatchObject({ state, said }));

    it("a call the app refused before it ran is not run, without a card", () => {
      const entries = [user("u1", 1), reply("a1", 2, [call("c1", "bash", { command: "rm -rf /" })], "toolUse"), result("c1", "A rule denies Shell(rm:*).", true, { ran: false })];
      expect(shown(entries)).toMatchObject({ state: "refused", said: "Run rm -rf /" });
    });

    it("the card stands with its step, before the answer that follows", () => {
      const { items, row } = shown([...asks, answered("allow"), result("c1", ""), reply("a2", 70, [{ type: "text", text: "Removed." }])], {});
      expect(items.map((item) => item.kind)).toEqual(["user", "turn"]);
      expect(row.approval).toMatchObject({ callId: "c1", answer: "allow", answeredAt: 60 });
    });

    it.each([
      ["a fetch", "web_fetch", { url: "https://example.com" }, { type: "taint_set", source: "web_fetch", detail: "https://example.com", tool: "web_fetch" }, "Read https://example.com · publishing now asks you first"],
      ["a command", "bash", { command: "curl example.com" }, { type: "taint_set", source: "shell", detail: "curl example.com", tool: "bash" }, "Ran curl example.com · publishing now asks you first"],
      ["a helper", "task", { profile: "research", prompt: "Look" }, { type: "taint_set", source: "subagent", helper: "research", tool: "web_search" }, "Research helper searched the web · publishing now asks you first"],
    ])("the web mark of %s stands at its step, not after the answer", (_name, tool, args, mark, said) => {
      const entries = [
        user("u1", 1),
        reply("a1", 2, [call("c0", "read", { path: "a.md" }), call("c1", tool, args)], "toolUse"),
        event("m1", mark),
        result("c0", "a"),
        result("c1", "page"),
        reply("a2", 70, [{ type: "text", text: "Here is what it says." }]),
      ];
      const built = build(entries);
      expect(built.items.map((item) => item.kind)).toEqual(["user", "turn"]);
      const rows = rowsOf(built.items[1] as TurnItem);
      expect(rows.map((row) => row.webRead)).toEqual([null, said]);
    });

    it("a web mark with no step in an open turn stays an item of the conversation", () => {
      expect(build([event("m1", { type: "taint_set", source: "shell", detail: "curl x" })]).items.map((item) => item.kind)).toEqual(["event"]);
    });

    it("a helper's card, with no step of its own here, stays an item of the conversation", () => {
      const { items } = shown([...asks.slice(0, 2), event("q1", { type: "approval_asked", callId: "h-7", kind: "command", title: "Run curl?", helper: "research" })]);
      expect(items.map((item) => item.kind)).toEqual(["user", "turn", "approval"]);
    });
  });

  it.each([
    ["posted directly", { ok: true, data: { published: [{ mode: "direct" }, { mode: "request" }] } }, "Published"],
    ["only asked the person", { ok: true, data: { published: [{ mode: "request", reason: "platform" }] } }, "Asked you to publish"],
  ])("a publish that %s says so", (_name, answer, verb) => {
    const [turn] = turns([user("u1", 1), reply("a1", 2, [call("c1", "pellora", { action: "publish", args: { contentId: "k1" } })], "toolUse"), result("c1", JSON.stringify(answer))]);
    expect(stepVerb(rowsOf(turn!)[0]!)).toBe(verb);
  });

  it("tool results: errors, harness-wrapped text, background images and helpers with sub-steps", () => {
    const entries = [
      user("u1", 1),
      reply("a1", 2, [call("c1", "bash", { command: "x" }), call("c2", "read", { path: "p" }), call("c3", "pellora", { action: "image_generate", title: "Hero" }), call("c4", "task", { profile: "maker", prompt: "Make a banner" }), call("c5", "task", { prompt: "Look up" })], "toolUse"),
      result("c1", "command not found\nmore", true),
      result("c2", "<harness>\n[note] first\n[note] second\n</harness>"),
      result("c3", '{"background":true,"count":3}'),
      result("c4", "goes on", false, { helper: "h1", background: true, steps: [] }),
      result("c5", "report", false, { helper: "h2", steps: [{ tool: "read", detail: "a" }, { tool: "web_search", detail: "b" }] }),
    ];
    const built = build(entries, { run: true }, "working");
    const rows = rowsOf(built.items[1] as TurnItem);
    expect(rows.map((row) => ({ state: row.state, verb: stepVerb(row), detail: row.detail, action: row.action }))).toEqual([
      { state: "fail", verb: "Ran", detail: "command not found", action: null },
      { state: "done", verb: "Read", detail: "2 lines", action: null },
      { state: "done", verb: "Started 3 images", detail: "in the background", action: "started_images" },
      { state: "done", verb: "Started a maker helper", detail: "in the background", action: "maker" },
      { state: "done", verb: "Researched", detail: "2 steps", action: "research" },
    ]);
    expect(rows[1]!.output).toBe("first\nsecond");
    expect(rows[3]!.output).toBe("Make a banner");
    expect(rows[4]!.sub).toEqual([{ tool: "read", detail: "a" }, { tool: "web_search", detail: "b" }]);
    expect(built.helpers).toBe(1);
  });

  it.each([
    ["its job's report arriving as input", input("j1", 9, { source: "job", jobId: "h1" }), 0, "finished"],
    ["its job finishing", event("j1", { type: "job_finished", jobId: "h1", helper: "h1", failed: true, about: "Make a banner" }), 0, "ended without a report"],
    ["a fresh start", { id: "z", kind: "pi.reset" }, 0, "in the background"],
  ])("a background helper stops counting at %s", (_name, entry, count, detail) => {
    const built = build([user("u1", 1), reply("a1", 2, [call("c4", "task", { profile: "maker", prompt: "Make" })], "toolUse"), result("c4", "goes on", false, { helper: "h1", background: true }), reply("a2", 3, [{ type: "text", text: "ok" }]), entry]);
    expect(built.helpers).toBe(count);
    expect(rowsOf(built.items[1] as TurnItem)[0]!.detail).toBe(detail);
  });
});

describe("a command's lines", () => {
  it.each([
    ["[exit code 0]", ""],
    ["a\nb\n[exit code 0]", "2 lines"],
    ["one\n[exit code 0]\n", "1 line"],
    ["[exit code 0] is what it printed\n", "1 line"],
    ["x\n[stopped: the clock ran out]", "1 line"],
  ])("%j counts %j", (output, detail) => {
    const [turn] = turns([user("u1", 1), reply("a1", 2, [call("c1", "bash", { command: "true" })], "toolUse"), result("c1", output), reply("a2", 3, [{ type: "text", text: "ok" }])]);
    expect(rowsOf(turn!)[0]!.detail).toBe(detail);
  });

  it("leaves a line that only looks like a status inside the output", () => {
    expect(printedOutput("[exit code 0]\nmore")).toBe("[exit code 0]\nmore");
  });
});

describe("a failed tool's line", () => {
  const failedRead = (details?: unknown) => [
    user("u1", 1),
    reply("a1", 2, [call("c1", "read", { path: "missing.md" })], "toolUse"),
    result("c1", "Couldn’t read missing.md: No such file or directory.", true, details),
    reply("a2", 3, [{ type: "text", text: "It isn't there." }]),
  ];
  it("says the failure the agent named in the interface's language, and the agent's words otherwise", async () => {
    const { loadCatalog } = await import("../../i18n/i18n");
    await loadCatalog("vi");
    const named = { failure: { code: "read_failed", path: "missing.md", reason: "No such file or directory" } };
    try {
      for (const [language, detail] of [
        ["en", "Couldn’t read missing.md: No such file or directory"],
        ["vi", "Không đọc được missing.md: No such file or directory"],
      ] as const) {
        i18n.activate(language);
        expect(rowsOf(turns(failedRead(named))[0]!)[0]!.detail, language).toBe(detail);
      }
      expect(rowsOf(turns(failedRead({ failure: { code: "something_new" } }))[0]!)[0]!.detail).toBe("Couldn’t read missing.md: No such file or directory.");
      expect(rowsOf(turns(failedRead())[0]!)[0]!.detail).toBe("Couldn’t read missing.md: No such file or directory.");
    } finally {
      i18n.activate("en");
    }
  });
});

describe("a failed app action", () => {
  const failed = (action: string, args: Record<string, unknown>, failure: Record<string, unknown>) => [
    user("u1", 1),
    reply("a1", 2, [call("c1", "pellora", { action, args })], "toolUse"),
    result("c1", '{"error":{"code":"not_found","message":"…"},"ok":false}', true, { failure: { code: "action_failed", action, ...failure } }),
    reply("a2", 3, [{ type: "text", text: "That didn't work." }]),
  ];
  it.each([
    ["save", { title: "Spring" }, { reason: "Give the draft a title." }, "Save", "Spring", "The draft wasn’t saved. Give the draft a title."],
    ["label", { contentId: "c-9", add: ["spring"] }, { reason: "No such content." }, "Label", "+spring", "The labels weren’t changed. No such content."],
    ["publication_request", { contentId: "c-9" }, { reason: "" }, "Ask you to publish", "c-9", "You weren’t asked to publish it."],
    ["publish", { contentId: "c-9" }, { reason: "No such account.", requested: true }, "Publish", "c-9", "You were asked to review it, but nothing was posted to the accounts opened to agents. No such account."],
    ["image_generate", { prompt: "A kettle" }, { reason: "No image provider." }, "Make images", "A kettle", "No images were made. No image provider."],
  ])("%s reads as what it tried, with what was left undone and the app's reason", (action, args, failure, verb, object, detail) => {
    const row = rowsOf(turns(failed(action, args, failure))[0]!)[0]!;
    expect({ state: row.state, verb: stepVerb(row), object: row.object, detail: row.detail }).toEqual({ state: "fail", verb, object, detail });
  });
});

describe("events and inputs", () => {
  it.each([
    [event("x", { type: "job_finished", jobId: "h9", helper: "h9", stopped: true, about: "Scan" }), "h9 stopped · Scan · you pressed Stop, so it sent no report", ""],
    [event("x", { type: "job_finished", jobId: "b1", summary: "“make” ended" }), "“make” ended", ""],
    [event("x", { type: "compaction_paused" }), "Couldn't summarise earlier messages; the conversation goes on without it", "warn"],
    [event("x", { type: "taint_set", source: "shell", detail: "curl example.com" }), "Ran curl example.com · publishing now asks you first", "warn"],
    [event("x", { type: "taint_set", source: "subagent", helper: "reviewer", tool: "web_search" }), "Review helper searched the web · publishing now asks you first", "warn"],
    [event("x", { type: "view_shown", verb: "updated", title: "Plan" }), "Updated “Plan” in the panel", ""],
    [event("x", { type: "view_shown", name: "n.html" }), "Showed “n.html” in the panel", ""],
    [event("x", { type: "published", reason: "taint" }), "Asked you to publish instead of posting, since this conversation read the web", ""],
    [event("x", { type: "task_parked", kind: "pi.tool", taskId: "t1" }), "A step stopped after failing to start 5 times", "bad"],
    [{ id: "x", kind: "pi.compaction" }, "Earlier messages were summarised", ""],
  ])("%j", (entry, text, tone) => {
    expect(build([entry as Entry]).items).toEqual([expect.objectContaining({ kind: "event", text, tone })]);
  });

  it("receipts and allowances show nothing; a retried step loses its Retry; only the last item keeps Continue", () => {
    const { items } = build([
      event("r", { type: "receipt" }),
      event("p", { type: "task_parked", taskId: "t1" }),
      event("q", { type: "task_retried", taskId: "t1" }),
      event("s1", { type: "step_limit" }),
      event("s2", { type: "step_limit", rounds: 3 }),
    ]);
    expect(items.map((item) => item.kind === "event" && [item.text, item.act?.op ?? null])).toEqual([
      ["A task stopped after failing to start 5 times", null],
      ["Retried the stopped step", null],
      ["Stopped after too many steps", null],
      ["Stopped after 3 steps", "continue"],
    ]);
  });

  it("a parked task keeps its retry until the agent says it was retried; another task's retry leaves it", () => {
    const parked = [event("p1", { type: "task_parked", taskId: "t1" }), event("p2", { type: "task_parked", kind: "pi.tool", taskId: "t2" })];
    const acts = (entries: Entry[]) => build(entries).items.map((item) => item.kind === "event" && item.act);
    expect(acts(parked)).toEqual([{ op: "retry_task", taskId: "t1" }, { op: "retry_task", taskId: "t2" }]);
    expect(acts([...parked, event("q", { type: "task_retried", taskId: "t2" })])).toEqual([{ op: "retry_task", taskId: "t1" }, null, null]);
    expect(acts([...parked, event("q", { type: "task_retried", taskId: "t9" })])).toEqual([{ op: "retry_task", taskId: "t1" }, { op: "retry_task", taskId: "t2" }, null]);
  });

  it("approval items take their first ask and their answer", () => {
    const { items } = build([event("a", { type: "approval_asked", callId: "c1", kind: "command", title: "Run rm?" }), event("b", { type: "approval_asked", callId: "c1", title: "again" }), event("c", { type: "approval_answered", callId: "c1", rule: "Shell(rm *)", at: 70 })]);
    expect(items).toEqual([{ kind: "approval", key: "approval:c1", at: 50, callId: "c1", card: { kind: "command", title: "Run rm?" }, answer: "allow", answeredAt: 70, rule: "Shell(rm *)" }]);
  });

  it.each([
    [input("i", 5, { source: "comment", receipt: { title: "Post" } }), { source: "comment", receipt: { title: "Post" }, retried: false }],
    [input("i", 5, { source: "retry", from: "chat" }, "again"), { source: "chat", retried: true, text: "again" }],
    [input("i", 5, { source: "chat", typed: "/brief now", skill: { name: "brief", origin: "project" } }, "expanded"), { text: "/brief now", skill: { name: "brief", origin: "project" } }],
    [input("i", 5, { source: "skill" }, "[pellora] The person installed the skill “x” you proposed, for this project."), { source: "skill" }],
  ])("input %#", (entry, shape) => expect(build([entry]).items).toEqual([expect.objectContaining({ kind: "user", ...shape })]));

  it("inputs of a job or a continue show no bubble", () => {
    expect(build([input("i", 5, { source: "continue" }), input("j", 6, { source: "job", jobId: "b" })]).items).toEqual([]);
  });
});

// The items of the entries are built once and shared by every frame of a
// streamed reply: laying the live part over them must leave them as they were.
describe("settled and live items", () => {
  const open = [user("u1", 1), reply("a1", 2, [{ type: "text", text: "Let me look." }, call("c1", "bash", { command: "make" })], "toolUse")];
  const partial = { role: "assistant", content: [{ type: "text", text: "Buil" }, call("c2", "read", { path: "b.md" })] };
  it.each([
    ["a partial message and a running tool over an open turn", open, { run: true, partial, tools: { c1: { name: "bash", output: "building\n" } } }, "working"],
    ["an open turn once nothing runs", open, {}, "idle"],
    ["an interrupted agent", open, { run: true, partial }, "interrupted"],
    ["a live turn after the person's message", [...open, result("c1", "ok"), reply("a2", 3, [{ type: "text", text: "Done." }]), user("u2", 4)], { run: true, partial }, "working"],
    ["a live turn after a step limit that offered to continue", [user("u1", 1), event("p1", { type: "step_limit", rounds: 3 }), input("c", 60, { source: "continue" })], { run: true, partial }, "working"],
  ])("%s: the same items as built whole, the settled ones untouched", (_name, entries, more, status) => {
    const conversation = { ...EMPTY_CONVERSATION, entries, ...more };
    const settled = settleEntries(entries);
    const before = structuredClone(settled.items);
    const live = liveItems(settled, conversation, status);
    expect(live).toEqual(buildItems(conversation, status));
    expect(settled.items).toEqual(before);
    // Every item laid over or after the settled ones lies at or past the
    // index it names; the items before it are the settled ones themselves.
    const changed = live.items.map((item, i) => (item === settled.items[i] ? -1 : i)).filter((i) => i >= 0);
    expect(changed.length).toBeGreaterThan(0);
    expect(Math.min(...changed)).toBe(live.settledUpTo);
    expect(liveItems(settled, conversation, status)).toEqual(live);
  });

  it("a live turn after a step limit takes its offer to continue; the settled event keeps it", () => {
    const entries = [user("u1", 1), event("p1", { type: "step_limit", rounds: 3 })];
    const settled = settleEntries(entries);
    const { items } = liveItems(settled, { ...EMPTY_CONVERSATION, entries, run: true, partial }, "working");
    expect(items.map((item) => item.kind === "event" && item.act)).toEqual([false, null, false]);
    expect(settled.items[1]).toMatchObject({ act: { op: "continue", entryId: "p1" } });
  });

  it("a streamed delta changes only the live turn", () => {
    const settled = settleEntries(open);
    const frame = (text: string) => liveItems(settled, { ...EMPTY_CONVERSATION, entries: open, run: true, partial: { role: "assistant", content: [{ type: "text", text }] } }, "working").items;
    const [first, second] = [frame("Bu"), frame("Build")];
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect((second[1] as TurnItem).segs.at(-1)).toEqual({ kind: "text", reply: 2, text: "Build" });
  });
});
