import { describe, expect, it } from "vitest";
import { conversationFromSnapshot, foldEvents, type Conversation } from "./conversation";
import { keepUnchanged } from "./reuse";
import { attachedSnapshot, judgeEvents, newerPolicy, readPolicy, takesSnapshot } from "./sync";

const assistant = (id: string, text: string) => ({ id, kind: "pi.assistant", model: [{ role: "assistant", content: [{ type: "text", text }] }] });

describe("folding stream events", () => {
  const base = (): Conversation => conversationFromSnapshot({ entries: [], run: null, tools: { c1: { name: "bash", status: "running", output: "0123456789abc" }, c2: { name: "read", status: "done" } } });

  it("takes a snapshot's running tools, partial message, run and compactions", () => {
    const conversation = conversationFromSnapshot({
      entries: [assistant("e1", "hi")],
      run: { inputs: [] },
      generation: { message: { role: "assistant", content: [{ type: "text", text: "par" }] } },
      tools: { c1: { name: "bash", status: "running", output: "x" }, c2: { name: "read", status: "done", output: "y" } },
      compactions: ["k1"],
    });
    expect(conversation).toEqual({
      entries: [assistant("e1", "hi")],
      partial: { role: "assistant", content: [{ type: "text", text: "par" }] },
      tools: { c1: { name: "bash", output: "x" } },
      run: true,
      compacting: true,
    });
  });

  it.each([
    ["an entry delivered by its message's end and by its append is added once", [[{ type: "message_end", entry: assistant("e1", "a") }], [{ type: "entry_appended", entry: assistant("e1", "a") }]], (c: Conversation) => expect(c.entries.map((e) => e.id)).toEqual(["e1"])],
    ["text and thinking deltas grow the partial message", [[{ type: "message_start", message: { role: "assistant", content: [] } }, { type: "message_update", changes: [{ type: "thinking_start", contentIndex: 0, block: { type: "thinking", thinking: "" } }, { type: "thinking_delta", contentIndex: 0, delta: "hm" }, { type: "text_start", contentIndex: 1, block: { type: "text", text: "" } }, { type: "text_delta", contentIndex: 1, delta: "Hel" }] }], [{ type: "message_update", changes: [{ type: "text_delta", contentIndex: 1, delta: "lo" }] }]], (c: Conversation) => expect(c.partial?.content).toEqual([{ type: "thinking", thinking: "hm" }, { type: "text", text: "Hello" }])],
    ["an added assistant entry clears the partial message", [[{ type: "message_update", changes: [{ type: "text_delta", delta: "x" }] }, { type: "message_end", entry: assistant("e2", "x") }]], (c: Conversation) => expect(c.partial).toBeNull()],
    ["an output update with set replaces the output", [[{ type: "tool_execution_update", toolCallId: "c1", output: { set: "new" } }]], (c: Conversation) => expect(c.tools.c1!.output).toBe("new")],
    ["trimStart and append keep the output from that character and add", [[{ type: "tool_execution_update", toolCallId: "c1", output: { trimStart: 10, append: "x" } }]], (c: Conversation) => expect(c.tools.c1!.output).toBe("abcx")],
    ["details replace the old ones", [[{ type: "tool_execution_update", toolCallId: "c1", details: { steps: [] } }]], (c: Conversation) => expect(c.tools.c1).toEqual({ name: "bash", output: "0123456789abc", details: { steps: [] } })],
    ["an update of an unknown call changes nothing", [[{ type: "tool_execution_update", toolCallId: "zz", output: { set: "n" } }]], (c: Conversation) => expect(Object.keys(c.tools)).toEqual(["c1"])],
    ["a helper's own calls are not the chat's tools", [[{ type: "tool_execution_start", toolCallId: "c9", toolName: "read", parentToolCallId: "c1" }]], (c: Conversation) => expect(c.tools.c9).toBeUndefined()],
    ["a call's end adds its entry and forgets it", [[{ type: "tool_execution_end", toolCallId: "c1", entry: { id: "r1", kind: "pi.tool-result" } }]], (c: Conversation) => expect([c.entries.length, c.tools.c1]).toEqual([1, undefined])],
    ["run and compaction marks follow their events", [[{ type: "run_start" }, { type: "compaction_start" }]], (c: Conversation) => expect([c.run, c.compacting]).toEqual([true, true])],
    ["a run's end clears the partial message and the tools", [[{ type: "run_start" }, { type: "message_update", changes: [{ type: "text_delta", delta: "x" }] }, { type: "run_end" }]], (c: Conversation) => expect([c.run, c.partial, c.tools]).toEqual([false, null, {}])],
  ])("%s", (_name, lists, check) => {
    const before = base();
    const copy = structuredClone(before);
    check(foldEvents(before, lists as unknown[][]));
    expect(before).toEqual(copy);
  });
});

describe("folding a burst of deltas", () => {
  it("grows the partial message over many lists without changing the one held before, and a block put in between restarts its text", () => {
    const before = conversationFromSnapshot({ entries: [], run: { inputs: [] }, generation: { message: { role: "assistant", content: [{ type: "thinking", thinking: "t" }, { type: "text", text: "a" }] } } });
    const copy = structuredClone(before);
    const delta = (contentIndex: number, type: string, text: string) => ({ type: "message_update", changes: [{ type, contentIndex, delta: text }] });
    const lists = [
      Array.from({ length: 500 }, () => delta(1, "text_delta", "b")),
      [delta(0, "thinking_delta", "u"), { type: "message_update", changes: [{ type: "block", contentIndex: 1, block: { type: "text", text: "new " } }, { type: "text_delta", contentIndex: 1, delta: "c" }] }],
      [delta(2, "text_delta", "d")],
    ];
    expect(foldEvents(before, [lists[0]!]).partial?.content[1]).toEqual({ type: "text", text: `a${"b".repeat(500)}` });
    const after = foldEvents(before, lists);
    expect(after.partial?.content).toEqual([{ type: "thinking", thinking: "tu" }, { type: "text", text: "new c" }, { type: "text", text: "d" }]);
    expect(before).toEqual(copy);
    // Folding again from the result leaves that result as it was.
    const kept = structuredClone(after);
    expect(foldEvents(after, [[delta(1, "text_delta", "e")]]).partial?.content[1]).toEqual({ type: "text", text: "new ce" });
    expect(after).toEqual(kept);
  });
});

describe("numbered payloads", () => {
  it.each([
    ["seq 6 after 5 is taken", { gen: 1, seq: 5 }, { gen: 1, seq: 6 }, "take"],
    ["seq 7 after 5 attaches anew", { gen: 1, seq: 5 }, { gen: 1, seq: 7 }, "reattach"],
    ["seq 5 again is ignored", { gen: 1, seq: 5 }, { gen: 1, seq: 5 }, "ignore"],
    ["an older generation is ignored", { gen: 2, seq: 1 }, { gen: 1, seq: 9 }, "ignore"],
    ["a newer generation attaches anew", { gen: 1, seq: 5 }, { gen: 2, seq: 1 }, "reattach"],
    ["with no known generation the tab attaches", null, { gen: 1, seq: 1 }, "reattach"],
  ] as const)("events: %s", (_name, held, next, verdict) => expect(judgeEvents(held, next)).toBe(verdict));

  it.each([
    [{ gen: 1, seq: 5 }, { gen: 1, seq: 5 }, false],
    [{ gen: 1, seq: 5 }, { gen: 1, seq: 9 }, true],
    [{ gen: 2, seq: 0 }, { gen: 1, seq: 9 }, false],
    [{ gen: 1, seq: 9 }, { gen: 2, seq: 0 }, true],
  ])("a snapshot at %j after %j is taken: %s", (held, next, taken) => expect(takesSnapshot(held, next)).toBe(taken));

  it("takes an attach's snapshot from the answer, or from the event at its position when it went ahead as one", () => {
    const own = { entries: [{ id: "own" }], run: null };
    const sent = { entries: [{ id: "sent" }], run: null };
    const heard = [
      { kind: "snapshot", gen: 2, seq: 4, snapshot: { entries: [{ id: "older" }], run: null } },
      { kind: "events", gen: 2, seq: 5, events: [] },
      { kind: "snapshot", gen: 2, seq: 5, snapshot: sent },
      { kind: "snapshot", gen: 3, seq: 5, snapshot: { entries: [{ id: "newer process" }], run: null } },
    ];
    expect(attachedSnapshot({ gen: 2, seq: 5, snapshot: own }, heard)).toBe(own);
    expect(attachedSnapshot({ gen: 2, seq: 5, snapshotInEvent: true }, heard)).toBe(sent);
    expect(attachedSnapshot({ gen: 2, seq: 6, snapshotInEvent: true }, heard)).toBeUndefined();
    expect(attachedSnapshot({ gen: 2, seq: 5, snapshotInEvent: true }, [])).toBeUndefined();
  });

  it("keeps a policy of a newer revision when an older one arrives late, and takes one of the same revision", () => {
    const v3 = readPolicy({ mode: "ask", rev: 3 });
    const late = readPolicy({ mode: "skip", rev: 2 });
    expect(newerPolicy(v3, late)?.mode).toBe("ask");
    expect(newerPolicy(v3, readPolicy({ mode: "allowlist", rev: 3 }))?.mode).toBe("allowlist");
    expect(newerPolicy(null, readPolicy({ mode: "skip" }))).toMatchObject({ mode: "skip", rev: 0, rules: [], pending: [] });
    expect(readPolicy({ rules: [] })).toBeNull();
  });
});

describe("keeping unchanged items", () => {
  it("keeps the old object of an item that is equal and takes a changed one", () => {
    const before = [
      { key: "a", text: "x", rows: [{ n: 1 }] },
      { key: "b", text: "y", rows: [] },
    ];
    const after = [
      { key: "a", text: "x", rows: [{ n: 1 }] },
      { key: "b", text: "y!", rows: [] },
      { key: "c", text: "z", rows: [] },
    ];
    const kept = keepUnchanged(before, after);
    expect(kept[0]).toBe(before[0]);
    expect(kept[1]).toBe(after[1]);
    expect(kept[2]).toBe(after[2]);
  });

  it("finds items that moved, past the old end too", () => {
    const before = [
      { key: "a", text: "x" },
      { key: "b", text: "y" },
    ];
    const after = [{ key: "n", text: "new" }, { key: "a", text: "x" }, { key: "b", text: "y" }];
    const kept = keepUnchanged(before, after);
    expect(kept).toEqual(after);
    expect(kept[1]).toBe(before[0]);
    expect(kept[2]).toBe(before[1]);
  });

  it("takes the items before the given index as they are and matches the rest", () => {
    const before = [
      { key: "a", text: "x" },
      { key: "b", text: "y" },
      { key: "c", text: "z" },
    ];
    const after = [before[0]!, { key: "b", text: "y" }, { key: "c", text: "z" }];
    const kept = keepUnchanged(before, after, 2);
    expect(kept[1]).toBe(after[1]);
    expect(kept[2]).toBe(before[2]);
    expect(kept).not.toBe(after);
    expect(after[2]).not.toBe(before[2]);
  });
});
