import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import type { AgentSummary } from "../sessions/types";
import type { AutomationRun } from "./records";
import { reasonText } from "./run-texts";
import { transition, type RunEvent } from "./transitions";

beforeAll(() => i18n.activate("en"));

const at = new Date(2026, 5, 12, 9, 41).getTime();
const exitAt = new Date(2026, 5, 12, 9, 37).getTime();

const run = (kind: string, outcome: AutomationRun["outcome"] = "running", extra: Partial<AutomationRun> = {}): AutomationRun => ({
  id: "r1",
  automationId: "a1",
  projectId: "p1",
  name: "Morning trend scan",
  prompt: "Scan the trends",
  agent: kind === "pellora" ? { kind, name: "Pellora agent", mono: "PQ" } : { kind, name: "Claude Code", mono: "CC" },
  trigger: "schedule",
  scheduledFor: at - 600_000,
  late: false,
  createdAt: at - 600_000,
  startedAt: at - 600_000,
  endedAt: null,
  outcome,
  reason: null,
  note: null,
  sessionId: "s1",
  sessionName: "Morning trend scan",
  agentId: "g1",
  ...extra,
});

const agent = (change: Partial<AgentSummary>): AgentSummary => ({
  id: "g1",
  kind: "claude",
  name: "Claude Code",
  status: "running",
  running: true,
  waiting: false,
  startedAt: 1,
  exit: null,
  cmd: "claude",
  mono: "CC",
  version: null,
  canResume: false,
  held: 0,
  ...change,
});
const exit = (change: Partial<NonNullable<AgentSummary["exit"]>>) => ({ code: null, success: false, byApp: false, at: exitAt, ...change });
const agentEvent = (summary: AgentSummary, stoppedByYou = false, watched = false): RunEvent => ({ kind: "agent", agent: summary, stoppedByYou, watched });

// [what happens, the run before, the event, its outcome after (null: unchanged), its reason text after]
const rows: [string, AutomationRun, RunEvent, AutomationRun["outcome"] | null, string][] = [
  ["agent removed", run("claude"), { kind: "removed" }, "stopped", "Stopped by you at 09:41"],
  ["a question waits", run("claude"), { kind: "question", waiting: true }, "needs_you", "Asked a question in the panel"],
  ["the question is answered", run("claude", "needs_you"), { kind: "question", waiting: false }, "running", "Open in its session · ends when Claude Code exits"],
  ["an answered question of a running run", run("claude"), { kind: "question", waiting: false }, null, "Open in its session · ends when Claude Code exits"],
  ["session closed", run("claude"), { kind: "session_gone" }, "stopped", "Session closed at 09:41"],
  ["the app quit", run("claude"), { kind: "app_quit", at: exitAt }, "stopped", "Pellora quit at 09:37"],
  ["turn stopped by the person", run("pellora"), { kind: "turn_end", end: { reason: "done" }, stoppedByYou: true }, "stopped", "Stopped by you at 09:41"],
  ["turn aborted", run("pellora"), { kind: "turn_end", end: { reason: "stopped" }, stoppedByYou: false }, "stopped", "Stopped by you at 09:41"],
  ["turn failed with an error", run("pellora"), { kind: "turn_end", end: { reason: "failed", error: "rate limited" }, stoppedByYou: false }, "failed", "Its turn failed: rate limited"],
  ["turn failed without one", run("pellora"), { kind: "turn_end", end: { reason: "failed" }, stoppedByYou: false }, "failed", "Its turn failed"],
  ["turn done", run("pellora"), { kind: "turn_end", end: { reason: "done" }, stoppedByYou: false }, "done", ""],
  ["late turn done", run("pellora", "running", { late: true }), { kind: "turn_end", end: { reason: "done" }, stoppedByYou: false }, "done", "Started late: Pellora opened at 09:31"],
  ["terminal agent waiting", run("claude"), agentEvent(agent({ waiting: true })), "needs_you", "Asked a question in the panel"],
  ["terminal agent busy again", run("claude", "needs_you"), agentEvent(agent({})), "running", "Open in its session · ends when Claude Code exits"],
  ["terminal agent exits 0", run("claude"), agentEvent(agent({ running: false, exit: exit({ code: 0, success: true }) })), "done", ""],
  ["terminal agent exits 3", run("claude"), agentEvent(agent({ running: false, exit: exit({ code: 3 }) })), "failed", "Claude Code exited with code 3"],
  ["terminal agent killed by a signal", run("claude"), agentEvent(agent({ running: false, exit: exit({}) })), "failed", "Claude Code was ended by a signal"],
  ["terminal agent stopped through the run", run("claude"), agentEvent(agent({ running: false, exit: exit({ byApp: true }) }), true), "stopped", "Stopped by you at 09:37"],
  ["terminal agent ended with its session", run("claude"), agentEvent(agent({ running: false, exit: exit({ byApp: true }) })), "stopped", "Session closed at 09:37"],
  ["terminal agent not running, no exit", run("claude"), agentEvent(agent({ running: false })), null, "Open in its session · ends when Claude Code exits"],
  ["built-in agent interrupted", run("pellora"), agentEvent(agent({ kind: "pellora", status: "interrupted" })), "failed", "Pellora agent stopped before its turn finished"],
  ["built-in agent without a provider", run("pellora"), agentEvent(agent({ kind: "pellora", status: "no_provider" })), "failed", "The Pellora agent needs an AI provider"],
  ["built-in agent waiting", run("pellora"), agentEvent(agent({ kind: "pellora", status: "idle", waiting: true })), "needs_you", "Asked a question in the panel"],
  ["built-in agent working", run("pellora", "needs_you"), agentEvent(agent({ kind: "pellora", status: "working" })), "running", ""],
  ["built-in agent idle after its turn, unwatched", run("pellora", "running", { turnSeen: true }), agentEvent(agent({ kind: "pellora", status: "idle" })), "done", ""],
  ["built-in agent idle after its turn, stopped", run("pellora", "running", { turnSeen: true }), agentEvent(agent({ kind: "pellora", status: "idle" }), true), "stopped", "Stopped by you at 09:41"],
  ["built-in agent idle while watched", run("pellora", "running", { turnSeen: true }), agentEvent(agent({ kind: "pellora", status: "idle" }), false, true), null, ""],
  ["built-in agent idle before any turn", run("pellora"), agentEvent(agent({ kind: "pellora", status: "idle" })), null, ""],
  ["built-in agent crashed", run("pellora"), agentEvent(agent({ kind: "pellora", status: "crashed", running: false, exit: exit({ code: 2 }) })), "failed", "Pellora agent exited with code 2"],
  ["built-in agent otherwise", run("pellora", "needs_you"), agentEvent(agent({ kind: "pellora", status: "starting" })), "running", ""],
  ["a final run never changes", run("claude", "done", { endedAt: at }), { kind: "session_gone" }, null, ""],
];

describe("run transitions and their reason texts", () => {
  it.each(rows)("%s", (_what, before, event, outcome, text) => {
    const patch = transition(before, event, at);
    expect(patch?.outcome ?? null).toBe(outcome === before.outcome ? null : outcome);
    const after = { ...before, ...patch };
    expect(reasonText(after)).toBe(text);
    if (after.outcome !== "running" && after.outcome !== "needs_you" && patch) expect(after.endedAt).toBe(after.reason?.at ?? after.endedAt);
  });
});
