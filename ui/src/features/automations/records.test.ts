import { describe, expect, it } from "vitest";
import { fileOf, pruneRuns, readRecords, RUNS_KEPT, withRun, type Automation, type AutomationRun } from "./records";

const agent = { kind: "claude", name: "Claude Code", mono: "CC" };
const automation: Automation = {
  id: "a1",
  projectId: "p1",
  project: { id: "p1", name: "Spring launch" },
  name: "Morning trend scan",
  prompt: "Scan the trends",
  agent,
  schedule: { kind: "weekdays", hour: 9, minute: 0 },
  sessionMode: "new",
  reuseSessionId: null,
  graceMinutes: 60,
  paused: false,
  lastSlotAt: 100,
  createdAt: 100,
  updatedAt: 100,
};
const run = (createdAt: number, automationId = "a1"): AutomationRun => ({
  id: `r${automationId}-${createdAt}`,
  automationId,
  projectId: "p1",
  name: "Morning trend scan",
  prompt: "Scan the trends",
  agent,
  trigger: "schedule",
  scheduledFor: createdAt,
  late: false,
  createdAt,
  startedAt: null,
  endedAt: null,
  outcome: "skipped",
  reason: { code: "missed", graceMinutes: 60 },
  note: null,
  sessionId: null,
  sessionName: null,
  agentId: null,
});

describe("reading a stored file", () => {
  it.each([null, 3, "text", [automation]])("%j gives empty records", (value) => {
    expect(readRecords(value)).toEqual({ automations: [], runs: [], aliveAt: null });
  });

  it("keeps valid records and a numeric aliveAt, in stored and newest-first order", () => {
    const second = { ...automation, id: "a2", schedule: { kind: "once", date: "2026-06-20", hour: 7, minute: 30 } };
    const read = readRecords({ v: 1, automations: [automation, second], runs: [run(1), run(3), run(2)], aliveAt: 42 });
    expect(read.automations.map((a) => a.id)).toEqual(["a1", "a2"]);
    expect(read.runs.map((r) => r.createdAt)).toEqual([3, 2, 1]);
    expect(read.aliveAt).toBe(42);
    expect(readRecords(JSON.parse(JSON.stringify(fileOf(read))))).toEqual(read);
    expect(fileOf(read).v).toBe(1);
  });

  it.each<[string, Record<string, unknown>]>([
    ["a numeric id", { id: 7 }],
    ["a project without a name", { project: { id: "p1" } }],
    ["an agent without a monogram", { agent: { kind: "claude", name: "Claude Code" } }],
    ["an unknown session mode", { sessionMode: "shared" }],
    ["a reuse session that is a number", { reuseSessionId: 5 }],
    ["a grace that is not finite", { graceMinutes: Infinity }],
    ["a missing lastSlotAt", { lastSlotAt: undefined }],
    ["paused as text", { paused: "no" }],
    ["an unknown schedule kind", { schedule: { kind: "monthly", hour: 9, minute: 0 } }],
    ["an hour of 24", { schedule: { kind: "daily", hour: 24, minute: 0 } }],
    ["a fractional minute", { schedule: { kind: "hourly", minute: 1.5 } }],
    ["a weekday of 7", { schedule: { kind: "weekly", day: 7, hour: 9, minute: 0 } }],
    ["a once date without leading zeros", { schedule: { kind: "once", date: "2026-6-20", hour: 9, minute: 0 } }],
  ])("drops an automation with %s", (_name, change) => {
    expect(readRecords({ automations: [{ ...automation, ...change }, automation] }).automations).toEqual([automation]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["no automation id", { automationId: null }],
    ["an agent that is text", { agent: "claude" }],
    ["an unknown outcome", { outcome: "paused" }],
    ["an unknown trigger", { trigger: "timer" }],
    ["a createdAt of null", { createdAt: null }],
    ["a start that is text", { startedAt: "09:00" }],
    ["a reason without a code", { reason: { at: 5 } }],
  ])("drops a run with %s", (_name, change) => {
    expect(readRecords({ runs: [{ ...run(2), ...change }, run(1)] }).runs).toEqual([run(1)]);
  });

  it("reads a run without a reason as one with none", () => {
    const { reason: _reason, ...bare } = run(1);
    expect(readRecords({ runs: [bare] }).runs).toEqual([{ ...run(1), reason: null }]);
  });

  it("keeps aliveAt only when it is a number", () => {
    expect(readRecords({ aliveAt: "5" }).aliveAt).toBeNull();
  });
});

describe("runs kept", () => {
  it(`keeps the ${RUNS_KEPT} newest runs of each automation`, () => {
    const many = Array.from({ length: 55 }, (_, i) => run(i));
    const kept = pruneRuns([...many, run(1, "a2"), run(2, "a2")]);
    expect(kept.filter((r) => r.automationId === "a1").map((r) => r.createdAt)).toEqual(Array.from({ length: 50 }, (_, i) => 54 - i));
    expect(kept.filter((r) => r.automationId === "a2")).toHaveLength(2);
  });

  it("an added run goes in front and pushes out the oldest", () => {
    const full = pruneRuns(Array.from({ length: RUNS_KEPT }, (_, i) => run(i)));
    const after = withRun(full, run(100));
    expect(after[0]!.createdAt).toBe(100);
    expect(after).toHaveLength(RUNS_KEPT);
    expect(after.at(-1)!.createdAt).toBe(1);
  });
});
