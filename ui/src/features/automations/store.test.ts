import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { AutomationStore, type AutomationBacking } from "./store";
import type { AutomationRun } from "./records";

const agent = { kind: "claude", name: "Claude Code", mono: "CC" };
const input = {
  project: { id: "p1", name: "Spring launch" },
  name: " Morning trend scan ",
  prompt: "Scan the trends",
  agent,
  sessionMode: "new" as const,
  schedule: { kind: "daily" as const, hour: 9, minute: 0 },
  graceMinutes: 60,
};

// A file per account in memory; each write can be held open or made to fail.
class FakeBacking implements AutomationBacking {
  files = new Map<string, unknown>();
  written: unknown[] = [];
  inFlight = 0;
  most = 0;
  failNext = false;
  readFails = false;
  async read(userId: string) {
    if (this.readFails) throw new Error("disk gone");
    return this.files.get(userId);
  }
  async write(userId: string, file: unknown) {
    this.inFlight++;
    this.most = Math.max(this.most, this.inFlight);
    await new Promise((resolve) => setTimeout(resolve, 1));
    this.inFlight--;
    if (this.failNext) {
      this.failNext = false;
      throw new Error("disk full");
    }
    const copy = JSON.parse(JSON.stringify(file)) as unknown;
    this.files.set(userId, copy);
    this.written.push(copy);
  }
}

beforeAll(() => i18n.activate("en"));

let ids = 0;
function storeOver(backing: FakeBacking, now = () => 1_000) {
  return new AutomationStore(backing, now, () => `id-${++ids}`);
}

const runOf = (automationId: string, id: string): AutomationRun => ({
  id,
  automationId,
  projectId: "p1",
  name: "Morning trend scan",
  prompt: "Scan the trends",
  agent,
  trigger: "schedule",
  scheduledFor: 900,
  late: false,
  createdAt: 1_000,
  startedAt: null,
  endedAt: null,
  outcome: "running",
  reason: null,
  note: null,
  sessionId: null,
  sessionName: null,
  agentId: null,
});

describe("loading an account", () => {
  it("goes from loading to ready with the file's valid records, or to error when the read fails", async () => {
    const backing = new FakeBacking();
    backing.files.set("u1", { v: 1, automations: [{ id: "broken" }], runs: [], aliveAt: 5 });
    const store = storeOver(backing);
    expect(store.snapshot("u1")).toEqual({ status: "loading", automations: [], runs: [], aliveAt: null });
    await store.load("u1");
    expect(store.snapshot("u1")).toEqual({ status: "ready", automations: [], runs: [], aliveAt: 5 });

    backing.readFails = true;
    const other = storeOver(backing);
    await other.load("u1");
    expect(other.snapshot("u1").status).toBe("error");
  });

  it("keeps showing ready records during a forced reload, and shares a read under way", async () => {
    const backing = new FakeBacking();
    const store = storeOver(backing);
    await store.load("u1");
    await store.create("u1", input);
    const reload = store.load("u1", true);
    expect(store.load("u1", true)).toBe(reload);
    expect(store.snapshot("u1")).toMatchObject({ status: "ready", automations: [{ name: "Morning trend scan" }] });
    await reload;
    expect(store.snapshot("u1").automations).toHaveLength(1);
  });
});

describe("changes", () => {
  it("refuse before the account is loaded and for an automation that is gone", async () => {
    const store = storeOver(new FakeBacking());
    await expect(store.create("u1", input)).rejects.toThrow("Automations are not loaded for this account yet.");
    await store.load("u1");
    for (const call of [() => store.update("u1", "nope", { name: "x" }), () => store.pause("u1", "nope"), () => store.resume("u1", "nope")]) {
      await expect(call()).rejects.toThrow("This automation is no longer on this computer.");
    }
    await expect(store.remove("u1", "nope")).resolves.toBeUndefined();
  });

  it("show at once and are written whole, one write at a time, in order, under the account's key", async () => {
    const backing = new FakeBacking();
    const store = storeOver(backing);
    await store.load("u1");
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.snapshot("u1").automations.length));
    const made = store.create("u1", input);
    expect(store.snapshot("u1").automations).toHaveLength(1);
    const { id } = await made;
    await Promise.all([store.pause("u1", id), store.appendRun("u1", runOf(id, "r1")), store.setAlive("u1", 7)]);
    expect(backing.most).toBe(1);
    expect(backing.files.get("u1")).toMatchObject({ v: 1, automations: [{ id, paused: true }], runs: [{ id: "r1" }], aliveAt: 7 });
    expect(seen[0]).toBe(1);

    await store.remove("u1", id);
    expect(backing.files.get("u1")).toMatchObject({ automations: [], runs: [] });
  });

  it("a failed write fails its own call only; the next write goes ahead", async () => {
    const backing = new FakeBacking();
    const store = storeOver(backing);
    await store.load("u1");
    backing.failNext = true;
    await expect(store.create("u1", input)).rejects.toThrow("disk full");
    expect(store.snapshot("u1").automations).toHaveLength(1);
    await store.setAlive("u1", 9);
    expect(backing.files.get("u1")).toMatchObject({ automations: [{ name: "Morning trend scan" }], aliveAt: 9 });
  });
});

describe("claiming a slot", () => {
  it("makes the slot and its run durable in one write", async () => {
    const backing = new FakeBacking();
    const store = storeOver(backing);
    await store.load("u1");
    const { id } = await store.create("u1", input);
    const before = backing.written.length;
    await store.claimSlot("u1", id, { lastSlotAt: 900, paused: false }, runOf(id, "r1"));
    expect(backing.written).toHaveLength(before + 1);
    expect(backing.written.at(-1)).toMatchObject({ automations: [{ lastSlotAt: 900 }], runs: [{ id: "r1" }] });
  });

  it("takes both back when the write fails, leaving other changes made meanwhile", async () => {
    const backing = new FakeBacking();
    const store = storeOver(backing);
    await store.load("u1");
    const { id } = await store.create("u1", { ...input, schedule: { kind: "once", date: "2026-06-12", hour: 9, minute: 0 } });
    backing.failNext = true;
    const claim = store.claimSlot("u1", id, { lastSlotAt: 900, paused: true }, runOf(id, "r1"));
    void store.update("u1", id, { name: "Renamed" });
    await expect(claim).rejects.toThrow("disk full");
    expect(store.snapshot("u1").automations[0]).toMatchObject({ name: "Renamed", lastSlotAt: 1_000, paused: false });
    expect(store.snapshot("u1").runs).toEqual([]);
    await store.flush();
    expect(backing.files.get("u1")).toMatchObject({ automations: [{ name: "Renamed", lastSlotAt: 1_000, paused: false }], runs: [] });
  });
});
