import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getState, keysWithPrefix, loadState, setState, STATE_KEY } from "./ui-state";
import { forgetContent, isPlace, readLane, readPlace, rememberPlace, writeLane } from "./ui-state-keys";

// A stand-in for the native store plug-in: files in memory, with a log of calls.
function fakeBridge(initial: Record<string, unknown> = {}) {
  const files = new Map<string, Map<string, unknown>>([["ui-state.json", new Map(Object.entries(initial))]]);
  const saved = new Map<string, Record<string, unknown>>();
  const calls: string[] = [];
  const bridge = {
    async invoke(name: string, args: { path: string; key: string; value: unknown }) {
      calls.push(name);
      const file = files.get(args.path) ?? new Map<string, unknown>();
      files.set(args.path, file);
      switch (name) {
        case "plugin:store|load":
          return null;
        case "plugin:store|entries":
          return [...file.entries()];
        case "plugin:store|set":
          file.set(args.key, args.value);
          return null;
        case "plugin:store|delete":
          return file.delete(args.key);
        case "plugin:store|save":
          saved.set(args.path, Object.fromEntries(file));
          return null;
        default:
          throw new Error(`unexpected ${name}`);
      }
    },
    listen: () => () => {},
  };
  return { bridge, calls, saved };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("interface state in the desktop app", () => {
  afterEach(() => {
    delete window.__PELLORA_IPC__;
  });

  it("loads the store file and saves a burst of changes once, with the map's content", async () => {
    const { bridge, calls, saved } = fakeBridge({ "chat:skip-warning-dismissed": true, "table:x": { v: 1 } });
    window.__PELLORA_IPC__ = bridge;
    await loadState();
    expect(getState("chat:skip-warning-dismissed", (v): v is true => v === true)).toBe(true);
    for (let i = 0; i < 10; i++) {
      setState(`k:${i % 3}`, i);
      await sleep(10);
    }
    setState("table:x", undefined);
    expect(calls.filter((c) => c.endsWith("|save"))).toHaveLength(0);
    await sleep(400);
    expect(calls.filter((c) => c.endsWith("|save"))).toHaveLength(1);
    expect(saved.get("ui-state.json")).toEqual({ "chat:skip-warning-dismissed": true, "k:0": 9, "k:1": 7, "k:2": 8 });
  });
});

describe("interface state in a browser", () => {
  beforeEach(() => localStorage.clear());

  it("starts empty when the stored value is not an object", async () => {
    localStorage.setItem(STATE_KEY, JSON.stringify([{ a: 1 }]));
    await loadState();
    expect(getState("0", (_v): _v is unknown => true)).toBeUndefined();
  });

  it("writes the whole map once per burst, and at once when the page goes away", async () => {
    await loadState();
    setState("a", 1);
    setState("b", [1, 2]);
    expect(localStorage.getItem(STATE_KEY)).toBeNull();
    await sleep(300);
    expect(JSON.parse(localStorage.getItem(STATE_KEY)!)).toEqual({ a: 1, b: [1, 2] });
    setState("a", undefined);
    dispatchEvent(new Event("pagehide"));
    expect(JSON.parse(localStorage.getItem(STATE_KEY)!)).toEqual({ b: [1, 2] });
  });
});

describe("key families", () => {
  beforeEach(async () => {
    localStorage.clear();
    await loadState();
  });

  it.each([
    [{ projectId: "p", section: "overview" }, true],
    [{ projectId: null, section: "projects", postId: "c", publish: true }, true],
    [{ projectId: 7, section: "overview" }, false],
    [{ projectId: "p", section: "overview", publish: "yes" }, false],
    [[{ projectId: "p", section: "x" }], false],
  ])("place %j valid: %s", (value, valid) => {
    expect(isPlace(value)).toBe(valid);
  });

  it("keeps only the lanes of one revision of a content item", () => {
    writeLane("u", "c1", "r1", "x", { a: 1 });
    writeLane("u", "c1", "r1", "y", { a: 2 });
    writeLane("u", "c2", "r1", "x", { a: 3 });
    writeLane("u", "c1", "r2", "x", { a: 4 });
    expect(readLane("u", "c1", "r1", "x")).toBeUndefined();
    expect(readLane("u", "c1", "r1", "y")).toBeUndefined();
    expect(readLane("u", "c2", "r1", "x")).toEqual({ a: 3 });
    expect(readLane("u", "c1", "r2", "x")).toEqual({ a: 4 });
  });

  it("forgetting the content named in the place clears postId and publish only", () => {
    rememberPlace("u", { projectId: "p", section: "content", postId: "c1", publish: true });
    writeLane("u", "c1", "r1", "x", { a: 1 });
    setState("send:u:c1:r1:tiktok", { key: "k" });
    setState("send:u:c10:r1:tiktok", { key: "k" });
    forgetContent("u", "c1");
    expect(readPlace("u")).toEqual({ projectId: "p", section: "content" });
    expect(readLane("u", "c1", "r1", "x")).toBeUndefined();
    expect(keysWithPrefix("send:")).toEqual(["send:u:c10:r1:tiktok"]);
  });

  it("a place patch without postId drops publish as well", () => {
    rememberPlace("u", { publish: true });
    expect(readPlace("u")).toEqual({ projectId: null, section: "projects" });
  });
});
