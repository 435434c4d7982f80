// How an active run moves when something happens to its session or agent.
// Final outcomes never change again; anything not listed changes nothing.
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import type { AgentSummary, ExitInfo } from "../sessions/types";
import { isActiveRun, type AutomationRun, type RunReason } from "./records";

export type TurnEnd = { reason: "done" | "failed" | "stopped"; error?: string };

export type RunEvent =
  | { kind: "removed" }
  | { kind: "question"; waiting: boolean }
  | { kind: "session_gone" }
  | { kind: "app_quit"; at: number }
  | { kind: "turn_end"; end: TurnEnd; stoppedByYou: boolean }
  | { kind: "agent"; agent: AgentSummary; stoppedByYou: boolean; watched: boolean };

export type RunPatch = Partial<AutomationRun>;

const ended = (outcome: "done" | "failed" | "stopped", reason: { code: string; [field: string]: unknown } | null, at: number): RunPatch => ({
  outcome,
  reason: reason === null ? null : ({ ...reason, at } as RunReason),
  endedAt: at,
});

const waitingPatch = (run: AutomationRun, waiting: boolean): RunPatch | null => {
  const outcome = waiting ? "needs_you" : "running";
  return run.outcome === outcome ? null : { outcome };
};

// An agent that ended: by the application (a stop or a closed session), by
// itself with success, with an exit code, or by a signal.
function exited(exit: ExitInfo, stoppedByYou: boolean, now: number): RunPatch {
  const at = exit.at ?? now;
  if (exit.byApp) return ended("stopped", { code: stoppedByYou ? "stopped_by_you" : "session_closed" }, at);
  if (exit.success) return ended("done", null, at);
  if (exit.code !== null) return ended("failed", { code: "exit_code", exitCode: exit.code }, at);
  return ended("failed", { code: "exit_signal" }, at);
}

function builtInAgent(run: AutomationRun, agent: AgentSummary, event: Extract<RunEvent, { kind: "agent" }>, now: number): RunPatch | null {
  if (agent.status === "interrupted") return ended("failed", { code: "agent_interrupted" }, now);
  if (agent.status === "no_provider") return ended("failed", { code: "no_provider" }, now);
  if (agent.waiting) return waitingPatch(run, true);
  if (agent.status === "working") return run.outcome === "running" && run.turnSeen ? null : { outcome: "running", turnSeen: true };
  if (agent.status === "idle" && run.turnSeen && !event.watched) {
    return event.stoppedByYou ? ended("stopped", { code: "stopped_by_you" }, now) : ended("done", null, now);
  }
  if (agent.exit && !agent.running && agent.status !== "idle" && agent.status !== "starting") return exited(agent.exit, event.stoppedByYou, now);
  return run.outcome === "needs_you" ? { outcome: "running" } : null;
}

/** The change an event makes to a run, or null when it makes none. */
export function transition(run: AutomationRun, event: RunEvent, now: number): RunPatch | null {
  if (!isActiveRun(run)) return null;
  switch (event.kind) {
    case "removed":
      return ended("stopped", { code: "stopped_by_you" }, now);
    case "question":
      if (event.waiting) return run.outcome === "running" ? { outcome: "needs_you" } : null;
      return run.outcome === "needs_you" ? { outcome: "running" } : null;
    case "session_gone":
      return ended("stopped", { code: "session_closed" }, now);
    case "app_quit":
      return ended("stopped", { code: "app_quit" }, event.at);
    case "turn_end": {
      if (event.stoppedByYou || event.end.reason === "stopped") return ended("stopped", { code: "stopped_by_you" }, now);
      if (event.end.reason === "failed") return ended("failed", event.end.error ? { code: "turn_failed", error: event.end.error } : { code: "turn_failed" }, now);
      return ended("done", null, now);
    }
    case "agent": {
      const { agent } = event;
      if (run.agent.kind === BUILT_IN_AGENT_KIND) return builtInAgent(run, agent, event, now);
      if (agent.running) return waitingPatch(run, agent.waiting);
      return agent.exit ? exited(agent.exit, event.stoppedByYou, now) : null;
    }
  }
}
