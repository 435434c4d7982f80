import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import { ApiError } from "./client";
import type { IpcBridge, IpcEvent, StopListening } from "./ipc";
import {
  answerAccountRequest,
  onAccountRequest,
  onAsking,
  onVisibilityChanged,
  sendAccountReply,
  staleChanges,
  visibilityCommands,
  visibilityErrorCode,
  type AccountFetcher,
} from "./visibility";

// A bridge whose listeners attach only when the test says so, as the native
// side does some time after being asked.
function fakeBridge(answer: (name: string, args: unknown) => unknown = () => null) {
  const calls: { name: string; args: unknown }[] = [];
  const listeners: { event: string; handler: (message: IpcEvent) => void; stopped: boolean; attach: () => void }[] = [];
  const ipc: IpcBridge = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
    listen: (event, handler) => {
      let attach = () => {};
      const entry = { event, handler, stopped: false, attach: () => attach() };
      listeners.push(entry);
      const stop: StopListening = () => {
        entry.stopped = true;
      };
      stop.ready = new Promise<void>((resolve) => (attach = resolve));
      return stop;
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const l of listeners) if (l.event === event && !l.stopped) l.handler({ event, payload });
  };
  window.__PELLORA_IPC__ = ipc;
  return { calls, listeners, emit };
}

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

const WRAPPERS: [string, () => Promise<unknown>, string, unknown][] = [
  ["configGet", () => visibilityCommands.configGet("p1"), "visibility_config_get", { projectId: "p1" }],
  ["configSet", () => visibilityCommands.configSet("p1", "a1", "/site"), "visibility_config_set", { projectId: "p1", automationId: "a1", siteFolder: "/site" }],
  ["folderInspect", () => visibilityCommands.folderInspect("/site"), "visibility_folder_inspect", { path: "/site" }],
  ["state", () => visibilityCommands.state("p1"), "visibility_state", { projectId: "p1" }],
  ["change", () => visibilityCommands.change("p1", "s1", "c1"), "visibility_change", { projectId: "p1", snapshotId: "s1", changeId: "c1" }],
  [
    "apply",
    () => visibilityCommands.apply("p1", "s1", [{ changeId: "c1", decision: "accept" }], "d1"),
    "visibility_apply",
    { projectId: "p1", snapshotId: "s1", decisions: [{ changeId: "c1", decision: "accept" }], digest: "d1" },
  ],
  ["undo", () => visibilityCommands.undo("p1", "s1", "c1"), "visibility_undo", { projectId: "p1", snapshotId: "s1", changeId: "c1" }],
  ["dismiss", () => visibilityCommands.dismiss("p1", "k1"), "visibility_dismiss", { projectId: "p1", key: "k1" }],
  ["pruneDeclined", () => visibilityCommands.pruneDeclined("p1", ["x"]), "visibility_prune_declined", { projectId: "p1", passing: ["x"] }],
  ["assistants", () => visibilityCommands.assistants(), "visibility_assistants", undefined],
  ["draft", () => visibilityCommands.draft("p1", { name: "Acme" }, "claude"), "visibility_draft", { projectId: "p1", brand: { name: "Acme" }, assistantId: "claude" }],
  ["answersSet", () => visibilityCommands.answersSet("p1", null, ["claude"]), "visibility_answers_set", { projectId: "p1", answersAutomationId: null, assistants: ["claude"] }],
  ["asking", () => visibilityCommands.asking("p1"), "visibility_asking", { projectId: "p1" }],
  ["askBounds", () => visibilityCommands.askBounds("p1"), "visibility_ask_bounds", { projectId: "p1" }],
  ["sendAccountReply", () => sendAccountReply({ reqId: "r", status: 200, body: { a: 1 } }), "visibility_account_reply", { reqId: "r", status: 200, body: { a: 1 } }],
];

describe("visibility commands", () => {
  it.each(WRAPPERS)("%s rejects with desktop_only in a plain browser", async (_name, call) => {
    await expect(call()).rejects.toEqual({ code: "desktop_only", message: "Only the desktop app can do this." });
  });

  it.each(WRAPPERS)("%s invokes its command with its arguments", async (_name, call, command, args) => {
    const { calls } = fakeBridge(() => "answer");
    await expect(call()).resolves.toBe("answer");
    expect(calls).toEqual([{ name: command, args }]);
  });

  it("hands the native error on untouched", async () => {
    const error = { code: "stale", message: "These changes moved on.", details: { changes: [{ id: "c1", message: "moved" }] } };
    fakeBridge(() => Promise.reject(error));
    await expect(visibilityCommands.apply("p", "s", [], "d")).rejects.toBe(error);
  });

  it.each([
    ["a stale error", { code: "stale", details: { changes: [{ id: "c1", message: "m" }] } }, "stale", [{ id: "c1", message: "m" }]],
    ["a stale error without details", { code: "stale", message: "x" }, "stale", []],
    ["a stale error whose changes are no list", { code: "stale", details: { changes: "no" } }, "stale", []],
    ["another code", { code: "io", details: { changes: [{ id: "c1", message: "m" }] } }, "io", []],
    ["a code that is no text", { code: 3 }, undefined, []],
    ["a plain text", "failed", undefined, []],
    ["nothing", null, undefined, []],
  ])("reads %s", (_name, error, code, stale) => {
    expect(visibilityErrorCode(error)).toBe(code);
    expect(staleChanges(error)).toEqual(stale);
  });
});

describe("visibility events", () => {
  it("registers nothing in a plain browser", () => {
    const stops = [onAsking(() => {}), onVisibilityChanged(() => {}), onAccountRequest(() => {})];
    expect(() => stops.forEach((stop) => stop())).not.toThrow();
  });

  it("passes payloads on, the changed event's project id alone", () => {
    const { emit } = fakeBridge();
    const got: unknown[] = [];
    onAsking((p) => got.push(["asking", p]));
    onVisibilityChanged((p) => got.push(["changed", p]));
    onAccountRequest((p) => got.push(["account", p]));
    emit("visibility://asking", { askId: "ask1", done: 1 });
    emit("visibility://changed", { projectId: "p1" });
    emit("visibility://account", { reqId: "r" });
    expect(got).toEqual([
      ["asking", { askId: "ask1", done: 1 }],
      ["changed", "p1"],
      ["account", { reqId: "r" }],
    ]);
  });

  it("a listener stopped before it was attached never fires and is detached once attached", async () => {
    const { emit, listeners } = fakeBridge();
    const got: string[] = [];
    const stop = onVisibilityChanged((p) => got.push(p));
    stop();
    emit("visibility://changed", { projectId: "p1" });
    expect(got).toEqual([]);
    expect(listeners[0]!.stopped).toBe(false);
    listeners[0]!.attach();
    await flush();
    expect(listeners[0]!.stopped).toBe(true);
  });

  it("a listener stopped after it was attached is detached and hears nothing more", async () => {
    const { emit, listeners } = fakeBridge();
    const got: string[] = [];
    const stop = onVisibilityChanged((p) => got.push(p));
    listeners[0]!.attach();
    await flush();
    emit("visibility://changed", { projectId: "p1" });
    stop();
    emit("visibility://changed", { projectId: "p2" });
    await flush();
    expect(got).toEqual(["p1"]);
    expect(listeners[0]!.stopped).toBe(true);
  });
});

describe("answering the shell's account requests", () => {
  const reqId = "0123456789abcdef0123456789abcdef";
  const calls: { path: string; options: unknown }[] = [];
  const fetcher =
    (result: () => unknown, status?: number): AccountFetcher =>
    async (path, options) => {
      calls.push({ path, options: { ...options, onStatus: undefined } });
      if (status !== undefined) options.onStatus(status);
      return result();
    };
  afterEach(() => {
    calls.length = 0;
  });

  it.each([
    ["upper-case letters", { reqId: reqId.toUpperCase(), op: "settings", userId: "u", projectId: "p" }],
    ["too few digits", { reqId: reqId.slice(1), op: "settings", userId: "u", projectId: "p" }],
    ["no request id", { op: "settings", userId: "u", projectId: "p" }],
    ["no object", [reqId]],
  ])("ignores a request with %s", async (_name, payload) => {
    await expect(answerAccountRequest(payload, fetcher(() => ({})))).resolves.toBeUndefined();
    expect(calls).toEqual([]);
  });

  it.each([
    ["an unknown operation", { op: "delete", projectId: "bad id", userId: "" }, 400, "unknown_operation"],
    ["a bad project id", { op: "settings", projectId: "bad id", userId: "" }, 400, "invalid_project"],
    ["a project id too long", { op: "settings", projectId: "p".repeat(65), userId: "u" }, 400, "invalid_project"],
    ["an empty user", { op: "save", projectId: "p1", userId: "", body: "no" }, 401, "session_required"],
    ["a user that is no text", { op: "save", projectId: "p1", userId: 7, body: {} }, 401, "session_required"],
    ["a settings request with a body", { op: "settings", projectId: "p1", userId: "u" , body: {} }, 400, "invalid_body"],
    ["a save without a body", { op: "save", projectId: "p1", userId: "u" }, 400, "invalid_body"],
    ["a save whose body is a list", { op: "save", projectId: "p1", userId: "u", body: [] }, 400, "invalid_body"],
    ["a save whose body is null", { op: "save", projectId: "p1", userId: "u", body: null }, 400, "invalid_body"],
  ])("refuses %s before any backend call", async (_name, request, status, error) => {
    const reply = await answerAccountRequest({ reqId, ...request }, fetcher(() => ({})));
    expect(reply).toEqual({ reqId, status, body: { error } });
    expect(calls).toEqual([]);
  });

  it("reads the settings as the named user", async () => {
    const reply = await answerAccountRequest({ reqId, op: "settings", projectId: "p_1", userId: "u1" }, fetcher(() => ({ version: 2 })));
    expect(reply).toEqual({ reqId, status: 200, body: { version: 2 } });
    expect(calls).toEqual([{ path: "/projects/p_1/visibility/answers/settings", options: { method: "GET", accountId: "u1", onStatus: undefined } }]);
  });

  it("posts a save with its body and replies with the answer's status", async () => {
    const reply = await answerAccountRequest({ reqId, op: "save", projectId: "p1", userId: "u1", body: { kind: "ai_answers" } }, fetcher(() => ({ id: "s1" }), 201));
    expect(reply).toEqual({ reqId, status: 201, body: { id: "s1" } });
    expect(calls).toEqual([{ path: "/projects/p1/visibility/snapshots", options: { method: "POST", body: '{"kind":"ai_answers"}', accountId: "u1", onStatus: undefined } }]);
  });

  it.each([
    ["a backend error", new ApiError(422, { error: "invalid", issues: [] }), 422, { error: "invalid", issues: [] }],
    ["a backend error without a body", new ApiError(500, undefined), 500, null],
    ["another user signed in", new ApiError(401, { error: "session_required" }), 401, { error: "session_required" }],
    ["no network", new TypeError("Failed to fetch"), 0, null],
  ])("replies to %s with its status and body", async (_name, failure, status, body) => {
    const reply = await answerAccountRequest(
      { reqId, op: "settings", projectId: "p1", userId: "u1" },
      fetcher(() => {
        throw failure;
      }),
    );
    expect(reply).toEqual({ reqId, status, body });
  });
});
