import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../../i18n/i18n";
import type { AgentSummary, SessionSnapshot, StartAgent } from "../sessions/types";
import type { NewAutomation } from "./changes";
import type { AutomationRun } from "./records";
import { reasonText } from "./run-texts";
import { AutomationScheduler, TICK_MS, type SchedulerCommands } from "./scheduler";
import { AutomationStore, type AutomationBacking } from "./store";

beforeAll(() => i18n.activate("en"));

const USER = "u1";
const claude = { kind: "claude", name: "Claude Code", mono: "CC" };
const pellora = { kind: "pellora", name: "Pellora agent", mono: "PQ" };
const project = { id: "p1", name: "Spring launch" };
// Friday 12 June 2026, local time.
const day = (hour: number, minute = 0) => new Date(2026, 5, 12, hour, minute).getTime();

// Everything that happens, in order: store writes and session commands.
let log: string[];

// Writes land after a tick of the event loop; a gate holds the next one open.
class Backing implements AutomationBacking {
  file: unknown;
  gate: { open: () => void; fail: (e: Error) => void } | null = null;
  holdNext = false;
  async read() {
    return this.file;
  }
  async write(_userId: string, file: unknown) {
    if (this.holdNext) {
      this.holdNext = false;
      await new Promise<void>((open, fail) => (this.gate = { open, fail }));
    }
    log.push("write");
    this.file = JSON.parse(JSON.stringify(file));
  }
}

const summary = (id: string, kind: string, change: Partial<AgentSummary> = {}): AgentSummary => ({
  id,
  kind,
  name: kind === "pellora" ? "Pellora agent" : "Claude Code",
  status: kind === "pellora" ? "idle" : "running",
  running: true,
  waiting: false,
  startedAt: 1,
  exit: null,
  cmd: kind,
  mono: "CC",
  version: "1.0",
  canResume: false,
  held: 0,
  ...change,
});

// Sessions and agents as the native side would keep them, plus its events.
class FakeNative {
  sessions = new Map<string, SessionSnapshot>();
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  turnHandlers = new Map<string, (payload: unknown) => void>();
  nextSession = 0;
  nextAgent = 0;
  onStart: ((sessionId: string, agent: AgentSummary) => void) | null = null;
  startFails: Error | null = null;

  emit(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  commands: SchedulerCommands = {
    detect: async () => {
      log.push("detect");
      return { clis: [{ id: "claude", name: "Claude Code", cmd: "claude", mono: "CC", found: true, path: "/bin/claude", version: "1.0", install: null }], shell: "/bin/bash" };
    },
    create: async (_userId, info, name) => {
      log.push(`create ${name}`);
      const id = `s${++this.nextSession}`;
      const snapshot = { id, name, projectId: info.id, projectName: info.name, agents: [], views: [], agentAuth: true } as unknown as SessionSnapshot;
      this.sessions.set(id, snapshot);
      return snapshot;
    },
    open: async (sessionId) => {
      log.push(`open ${sessionId}`);
      const session = this.sessions.get(sessionId);
      if (!session) throw { code: "not_found", message: "That session is gone." };
      return session;
    },
    get: async (sessionId) => {
      const session = this.sessions.get(sessionId);
      if (!session) throw { code: "not_found", message: "That session is gone." };
      return session;
    },
    start: async (sessionId, req: StartAgent) => {
      log.push(`start ${req.kind}${req.prompt ? ` ${req.prompt}` : ""}`);
      if (this.startFails) throw this.startFails;
      const agent = summary(`g${++this.nextAgent}`, req.kind ?? "claude");
      this.sessions.get(sessionId)!.agents.push(agent);
      this.onStart?.(sessionId, agent);
      return agent;
    },
    chatSend: async (_sessionId, _agentId, op) => {
      log.push(`send ${String(op.text)}`);
      return null;
    },
    discard: async (sessionId) => {
      log.push(`discard ${sessionId}`);
      this.sessions.delete(sessionId);
      return null;
    },
    close: async (sessionId) => {
      log.push(`close ${sessionId}`);
      this.sessions.delete(sessionId);
      return null;
    },
    stop: async (sessionId, agentId) => {
      log.push(`stop ${agentId}`);
      const agent = this.sessions.get(sessionId)!.agents.find((held) => held.id === agentId)!;
      Object.assign(agent, { running: false, status: "stopped", exit: { code: null, success: false, byApp: true, at: Date.now() } });
      this.emit("session://agent", { sessionId, agent: { ...agent } });
      return null;
    },
  };

  scheduler(store: AutomationStore, paused = () => false) {
    return new AutomationScheduler({
      userId: USER,
      store,
      commands: this.commands,
      agentChoices: async () => ({ choices: [{ label: "OpenAI" }] }),
      fetchProject: async () => project,
      signInAgents: async () => null,
      listen: (event, handler) => {
        const set = this.listeners.get(event) ?? new Set();
        this.listeners.set(event, set.add(handler));
        return () => set.delete(handler);
      },
      subscribeTurns: async (sessionId, agentId, handler) => {
        this.turnHandlers.set(`${sessionId}/${agentId}`, handler);
        return () => this.turnHandlers.delete(`${sessionId}/${agentId}`);
      },
      isPaused: paused,
    });
  }
}

let backing: Backing;
let store: AutomationStore;
let native: FakeNative;
let scheduler: AutomationScheduler | null;

const input = (change: Partial<NewAutomation> = {}): NewAutomation => ({
  project,
  name: "Morning trend scan",
  prompt: "Scan the trends",
  agent: claude,
  sessionMode: "new",
  schedule: { kind: "daily", hour: 9, minute: 0 },
  graceMinutes: 60,
  ...change,
});

async function made(change: Partial<NewAutomation> = {}, madeAt = day(8)) {
  vi.setSystemTime(madeAt);
  await store.load(USER);
  const automation = await store.create(USER, input(change));
  log.length = 0;
  return automation;
}

async function mount() {
  scheduler = native.scheduler(store);
  await scheduler.mount();
  await vi.advanceTimersByTimeAsync(0);
  return scheduler;
}

const runs = (): AutomationRun[] => store.snapshot(USER).runs;

beforeEach(() => {
  vi.useFakeTimers();
  log = [];
  backing = new Backing();
  store = new AutomationStore(backing);
  native = new FakeNative();
  scheduler = null;
});

afterEach(() => {
  scheduler?.unmount();
  vi.useRealTimers();
});

describe("slots passed while asleep or closed", () => {
  it("a jump within grace gives one late run; beyond it, one skipped record", async () => {
    await made();
    await made({ name: "Evening recap", schedule: { kind: "daily", hour: 8, minute: 10 } }, day(8, 5));
    vi.setSystemTime(day(9, 45));
    await mount();
    const [late, skipped] = [runs().find((run) => run.name === "Morning trend scan")!, runs().find((run) => run.name === "Evening recap")!];
    expect(late).toMatchObject({ outcome: "running", late: true, scheduledFor: day(9), sessionName: "Morning trend scan · 12 Jun, 09:00" });
    expect(skipped).toMatchObject({ outcome: "skipped", scheduledFor: day(8, 10) });
    expect(reasonText(skipped)).toBe("Pellora wasn’t open within 1 hour of 08:10");
    expect(scheduler!.skippedAtStart()).toBe(1);
    expect(log.filter((line) => line.startsWith("start"))).toEqual(["start claude Scan the trends"]);

    // Ticks after the jump find nothing more to do.
    await vi.advanceTimersByTimeAsync(3 * TICK_MS);
    expect(runs()).toHaveLength(2);
  });

  it("a once automation pauses itself after its slot", async () => {
    const once = await made({ schedule: { kind: "once", date: "2026-06-12", hour: 9, minute: 0 } });
    vi.setSystemTime(day(9, 1));
    await mount();
    expect(store.snapshot(USER).automations.find((held) => held.id === once.id)).toMatchObject({ paused: true, lastSlotAt: day(9) });
    expect(runs()).toHaveLength(1);
  });
});

describe("a slot is claimed on disk before it starts", () => {
  it("no session command before the claim's write lands", async () => {
    await made();
    vi.setSystemTime(day(9));
    backing.holdNext = true;
    scheduler = native.scheduler(store);
    const mounting = scheduler.mount();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual([]);
    backing.gate!.open();
    await mounting;
    await vi.advanceTimersByTimeAsync(0);
    expect(log[0]).toBe("write");
    expect(log).toContain("create Morning trend scan · 12 Jun, 09:00");
    expect(backing.file).toMatchObject({ v: 1, automations: [{ lastSlotAt: day(9) }], runs: [{ scheduledFor: day(9) }] });
  });

  it("a failed claim starts nothing, leaves the slot due, and the next tick dispatches it", async () => {
    await made();
    vi.setSystemTime(day(9));
    backing.holdNext = true;
    scheduler = native.scheduler(store);
    const mounting = scheduler.mount();
    await vi.advanceTimersByTimeAsync(0);
    backing.gate!.fail(new Error("disk full"));
    await mounting;
    expect(log).toEqual([]);
    expect(runs()).toEqual([]);
    expect(store.snapshot(USER).automations[0]!.lastSlotAt).toBe(day(8));

    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(log).toContain("start claude Scan the trends");
    expect(runs()).toHaveLength(1);
  });

  it("a remount during a start, or a clock set back an hour, dispatches nothing twice", async () => {
    await made();
    vi.setSystemTime(day(9));
    let release: () => void = () => {};
    native.commands.detect = () => new Promise((resolve) => (release = () => resolve({ clis: [{ id: "claude", found: true } as never], shell: "" })));
    const first = await mount();
    first.unmount();
    release();
    await vi.advanceTimersByTimeAsync(0);
    // The start that lost its scheduler gives its new session up.
    expect(log.slice(-2)).toEqual(["create Morning trend scan · 12 Jun, 09:00", "discard s1"]);
    log.length = 0;
    await mount();
    expect(runs()).toHaveLength(1);
    expect(runs()[0]).toMatchObject({ outcome: "stopped", reason: { code: "app_quit" } });

    vi.setSystemTime(day(8, 30));
    await vi.advanceTimersByTimeAsync(TICK_MS);
    vi.setSystemTime(day(9, 1));
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(runs()).toHaveLength(1);
    expect(log.filter((line) => line.startsWith("create"))).toEqual([]);
  });

  it("does nothing while the sign-in is paused", async () => {
    await made();
    vi.setSystemTime(day(9));
    let paused = true;
    scheduler = native.scheduler(store, () => paused);
    await scheduler.mount();
    expect(runs()).toEqual([]);
    paused = false;
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(runs()).toHaveLength(1);
  });
});

describe("reuse mode", () => {
  it("two runs at once create one session, kept on the automation", async () => {
    const automation = await made({ sessionMode: "reuse" });
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    await Promise.all([live.runNow(automation.id), live.runNow(automation.id)]);
    expect(log.filter((line) => line.startsWith("create"))).toEqual(["create Morning trend scan"]);
    expect(log.filter((line) => line.startsWith("open"))).toEqual(["open s1"]);
    expect(store.snapshot(USER).automations[0]!.reuseSessionId).toBe("s1");
    expect(runs().map((run) => run.sessionId)).toEqual(["s1", "s1"]);
  });

  it("a discarded session is made again and stored", async () => {
    const automation = await made({ sessionMode: "reuse" });
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    await live.runNow(automation.id);
    native.sessions.delete("s1");
    await live.runNow(automation.id);
    expect(log.filter((line) => /^(create|open)/.test(line))).toEqual(["create Morning trend scan", "open s1", "create Morning trend scan"]);
    expect(store.snapshot(USER).automations[0]!.reuseSessionId).toBe("s2");
  });
});

describe("following runs", () => {
  it("an agent event during the start is replayed once the run knows its agent", async () => {
    const automation = await made();
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    native.onStart = (sessionId, agent) => {
      Object.assign(agent, { running: false, exit: { code: 3, success: false, byApp: false, at: day(8, 30) } });
      native.emit("session://agent", { sessionId, agent: { ...agent } });
      // The native side's later answers carry the agent still running.
      native.sessions.get(sessionId)!.agents = [{ ...agent, running: true, exit: null }];
    };
    const run = await live.runNow(automation.id);
    expect(run).toMatchObject({ outcome: "failed", reason: { code: "exit_code", exitCode: 3 } });
    expect(reasonText(run!)).toBe("Claude Code exited with code 3");
  });

  it("a session closed from the workspace ends its run, and a run stopped here ends by you", async () => {
    const automation = await made();
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    const first = await live.runNow(automation.id);
    native.emit("session://session", { sessionId: first!.sessionId, reason: "closed" });
    const second = await live.runNow(automation.id);
    await live.stopRun(second!.id);
    await vi.advanceTimersByTimeAsync(1_000);
    const byId = (id: string) => runs().find((run) => run.id === id)!;
    expect(reasonText(byId(first!.id))).toBe("Session closed at 08:30");
    expect(byId(second!.id)).toMatchObject({ outcome: "stopped", reason: { code: "stopped_by_you" } });
    expect(log).toContain(`stop ${second!.agentId}`);
  });

  it("a terminal agent ended by the app while its session stays is stopped by you; once the session is gone, closed", async () => {
    const automation = await made();
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    const [kept, closed] = [await live.runNow(automation.id), await live.runNow(automation.id)];
    for (const run of [kept!, closed!]) {
      const agent = summary(run.agentId!, "claude", { running: false, status: "stopped", exit: { code: null, success: false, byApp: true, at: day(8, 31) } });
      native.emit("session://agent", { sessionId: run.sessionId, agent });
    }
    native.sessions.delete(closed!.sessionId!);
    await vi.advanceTimersByTimeAsync(600);
    expect(reasonText(runs().find((run) => run.id === kept!.id)!)).toBe("Stopped by you at 08:31");
    expect(reasonText(runs().find((run) => run.id === closed!.id)!)).toBe("Session closed at 08:31");
  });

  it("the built-in agent gets the prompt and its run ends with its first turn", async () => {
    const automation = await made({ agent: pellora });
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    const run = await live.runNow(automation.id);
    expect(log).toEqual(expect.arrayContaining(["start pellora", "send Scan the trends"]));
    const turns = native.turnHandlers.get(`${run!.sessionId}/${run!.agentId}`)!;
    turns({ kind: "events", events: [{ type: "run_start" }, { type: "message_end", entry: { kind: "pi.assistant", model: [{ stopReason: "toolUse" }] } }] });
    expect(runs()[0]!.outcome).toBe("running");
    turns({ kind: "events", events: [{ type: "entry_appended", entry: { kind: "pi.assistant", model: [{ stopReason: "error", errorMessage: "rate limited" }] } }, { type: "run_end" }] });
    expect(reasonText(runs()[0]!)).toBe("Its turn failed: rate limited");
    expect(native.turnHandlers.size).toBe(0);
  });

  it("a failed agent start discards the session it made and keeps no session", async () => {
    const automation = await made();
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    native.startFails = Object.assign(new Error("No terminal left"), { code: "spawn" });
    const run = await live.runNow(automation.id);
    expect(run).toMatchObject({ outcome: "failed", sessionId: null, reason: { code: "start_failed", error: "No terminal left" } });
    expect(reasonText(run!)).toBe("Couldn’t start the session: No terminal left");
    expect(log).toContain("discard s1");
  });
});

describe("after a restart", () => {
  it("a run the app left behind ends at the later of its last sign of life and its start", async () => {
    const automation = await made();
    vi.setSystemTime(day(8, 30));
    const live = await mount();
    await live.runNow(automation.id);
    await store.setAlive(USER, day(8, 50));
    live.unmount();
    native.sessions.clear();

    backing.file = JSON.parse(JSON.stringify(backing.file));
    store = new AutomationStore(backing);
    vi.setSystemTime(day(8, 55));
    await mount();
    expect(reasonText(runs()[0]!)).toBe("Pellora quit at 08:50");
    expect(runs()).toHaveLength(1);
  });
});
