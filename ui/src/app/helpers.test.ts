import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../api/client";
import { NetworkError } from "../api/network";
import { commandErrorText, loadErrorText, projectInfo, runSerially, titleOrName } from "./helpers";
import { applyStreamUpdate, chatTurnState, lastLine, type ChatMessage } from "./chat-turn";
import { sliderGeometry } from "../kit/controls/RangeSlider";

beforeAll(() => i18n.activate("en"));

const FALLBACK = "Something went wrong on this computer. Try again.";

describe("commandErrorText", () => {
  it.each([
    [{ code: "not_open", message: "The session is not open." }, "The session is not open."],
    ["Command plugin:fs|write_file not allowed by ACL", "Command plugin:fs|write_file not allowed by ACL"],
    [new Error("boom"), "boom"],
    [{ code: "internal", message: 42 }, FALLBACK],
    [7, FALLBACK],
    [null, FALLBACK],
    // Backend failures carry a code as their message: the person reads a sentence.
    [new UnreadableAnswerError(200), "The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again."],
    [new ApiError(500, {}), "The server could not complete this request. Try again."],
    [new ApiError(409, { error: "version_conflict", message: "  The settings changed.  " }), "The settings changed."],
    [new ApiError(401, { error: "session_required" }), "Your session ended. Sign in again to continue."],
    [new NetworkError("Failed to fetch"), "Could not reach the server. Try again."],
    // A fault of the interface's own code reached no server and failed no request.
    [new TypeError("e.slice is not a function"), FALLBACK],
    [new RangeError("Invalid time value"), FALLBACK],
  ])("%j → %s", (error, text) => expect(commandErrorText(error)).toBe(text));

  it("says a read that got an unreadable answer couldn't load, and nothing about entries", () => {
    expect(loadErrorText(new UnreadableAnswerError(200))).toBe("This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again.");
    expect(loadErrorText(new NetworkError("Failed to fetch"))).toBe("Could not reach the server. Try again.");
    // A screen's own texts serve every other failure, never the unreadable answer.
    const own = () => "the screen's own";
    expect(loadErrorText(new UnreadableAnswerError(200), own)).toBe("This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again.");
    expect(loadErrorText(new NetworkError("Failed to fetch"), own)).toBe("the screen's own");
  });
});

describe("small record helpers", () => {
  it("titleOrName falls back to the name for a missing or empty title", () => {
    expect([{ title: "Launch", name: "a.md" }, { title: "", name: "b.md" }, { name: "c.md" }].map(titleOrName)).toEqual(["Launch", "b.md", "c.md"]);
  });

  it("projectInfo passes the six descriptive fields only", () => {
    const record = { id: "p1", name: "Acme", description: "d", audience: "a", voice: "v", website: "https://acme.test", archived: false, version: 3, createdAt: "x", updatedAt: "y" };
    expect(projectInfo(record)).toEqual({ id: "p1", name: "Acme", description: "d", audience: "a", voice: "v", website: "https://acme.test" });
  });
});

describe("runSerially", () => {
  it("starts each task after the one before has settled, even when it failed", async () => {
    const log: string[] = [];
    let release!: () => void;
    const first = runSerially(() => new Promise<void>((resolve) => { log.push("first start"); release = resolve; }));
    const second = runSerially(async () => { log.push("second start"); throw new Error("refused"); });
    const third = runSerially(async () => { log.push("third start"); return 3; });
    await Promise.resolve();
    expect(log).toEqual(["first start"]);
    release();
    await first;
    await expect(second).rejects.toThrow("refused");
    await expect(third).resolves.toBe(3);
    expect(log).toEqual(["first start", "second start", "third start"]);
  });
});

describe("chatTurnState", () => {
  it("is empty without a snapshot", () => {
    expect(chatTurnState(null)).toEqual({ entries: [], partial: null, tools: {}, run: false, compacting: false });
  });

  it("keeps running tools only, with empty output for none, and reads run and compactions", () => {
    const message = { role: "assistant", content: [{ type: "text", text: "Hi" }] };
    const state = chatTurnState({
      entries: [{ id: "e1" }],
      generation: { message },
      tools: { a: { name: "read", status: "running" }, b: { name: "write", output: "done", status: "done" }, c: { name: "grep", output: "3 hits", status: "running" } },
      run: { id: "r1" },
      compactions: [{ id: "c1" }],
    });
    expect(state).toEqual({ entries: [{ id: "e1" }], partial: message, tools: { a: { name: "read", output: "" }, c: { name: "grep", output: "3 hits" } }, run: true, compacting: true });
    expect(chatTurnState({ entries: [], compactions: [] })).toMatchObject({ partial: null, run: false, compacting: false });
  });
});

describe("applyStreamUpdate", () => {
  const base: ChatMessage = { role: "assistant", content: [{ type: "text", text: "Hel" }] };
  it.each([
    ["message replaces the whole message", { type: "message", message: { role: "assistant", content: [] } }, []],
    ["text_delta appends to the block's text", { type: "text_delta", contentIndex: 0, delta: "lo" }, [{ type: "text", text: "Hello" }]],
    ["a delta at an empty index starts the block", { type: "text_delta", contentIndex: 1, delta: "x" }, [{ type: "text", text: "Hel" }, { type: "text", text: "x" }]],
    ["thinking_delta appends to the thinking", { type: "thinking_delta", contentIndex: 1, delta: "hm" }, [{ type: "text", text: "Hel" }, { type: "thinking", thinking: "hm" }]],
    ["toolcall_start puts its block at the index", { type: "toolcall_start", contentIndex: 0, block: { type: "toolCall", name: "read" } }, [{ type: "toolCall", name: "read" }]],
    ["other types change nothing", { type: "done" }, [{ type: "text", text: "Hel" }]],
  ])("%s", (_, update, content) => {
    expect(applyStreamUpdate(base, update).content).toEqual(content);
    expect(base.content).toEqual([{ type: "text", text: "Hel" }]);
  });
});

describe("lastLine", () => {
  it.each([
    ["one line", "one line"],
    ["first\nsecond\n\n  ", "second"],
    ["", ""],
  ])("%j → %j", (text, line) => expect(lastLine(text)).toBe(line));
});

describe("sliderGeometry", () => {
  it.each([
    [{ value: 50, min: 0, max: 100, step: 5 }, { stops: 21, ticks: 21, fraction: 0.5, shown: 50 }],
    [{ value: 50, min: 0, max: 100, step: 4 }, { stops: 26, ticks: 0, fraction: 0.5, shown: 50 }],
    [{ value: 9, min: 1, max: 5, step: 1 }, { stops: 5, ticks: 5, fraction: 1, shown: 5 }],
    [{ value: 3, min: 3, max: 3, step: 1 }, { stops: 1, ticks: 1, fraction: 0, shown: 3 }],
  ])("%j", ({ value, min, max, step }, expected) => {
    const geometry = sliderGeometry(value, min, max, step);
    expect({ ...geometry, ticks: geometry.ticks.length }).toEqual(expected);
  });
});
