// What a run's outcome and reason say, in the words of the run tables, the
// run details and the section's notices.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import type { AutomationRun, RunOutcome } from "./records";
import { clockText, graceText } from "./texts";


export const agentName = (run: Pick<AutomationRun, "agent">) => (run.agent.kind === BUILT_IN_AGENT_KIND ? t`Pellora agent` : run.agent.name || t`Pellora agent`);

const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/** The run's reason line; empty when there is nothing to say. */
export function reasonText(run: AutomationRun): string {
  const agent = agentName(run);
  const reason = run.reason;
  const time = clockText(numberOr(reason?.at, run.endedAt ?? run.createdAt));
  if (run.outcome === "running") return run.agent.kind === BUILT_IN_AGENT_KIND ? "" : t`Open in its session · ends when ${agent} exits`;
  if (run.outcome === "needs_you") return t`Asked a question in the panel`;
  if (run.outcome === "done") {
    if (!run.late) return "";
    const opened = clockText(run.startedAt ?? run.createdAt);
    return t`Started late: Pellora opened at ${opened}`;
  }
  switch (reason?.code) {
    case "missed": {
      const grace = graceText(numberOr(reason.graceMinutes, 60));
      const slot = clockText(run.scheduledFor ?? run.createdAt);
      return t`Pellora wasn’t open within ${grace} of ${slot}`;
    }
    case "exit_code": {
      const code = numberOr(reason.exitCode, 1);
      return t`${agent} exited with code ${code}`;
    }
    case "exit_signal":
      return t`${agent} was ended by a signal`;
    case "agent_missing":
      return t`${agent} isn’t on this computer`;
    case "no_provider":
      return t`The Pellora agent needs an AI provider`;
    case "project_gone":
      return t`Its project was archived or deleted`;
    case "start_failed": {
      const error = typeof reason.error === "string" ? reason.error : "";
      return t`Couldn’t start the session: ${error}`;
    }
    case "turn_failed": {
      const error = typeof reason.error === "string" ? reason.error : "";
      return error ? t`Its turn failed: ${error}` : t`Its turn failed`;
    }
    case "agent_interrupted":
      return t`${agent} stopped before its turn finished`;
    case "session_closed":
      return t`Session closed at ${time}`;
    case "app_quit":
      return t`Pellora quit at ${time}`;
    case "stopped_by_you":
      return t`Stopped by you at ${time}`;
    default:
      return "";
  }
}

export function outcomeText(outcome: RunOutcome): string {
  switch (outcome) {
    case "running":
      return t`Running`;
    case "needs_you":
      return t`Needs you`;
    case "done":
      return t`Done`;
    case "failed":
      return t`Failed`;
    case "skipped":
      return t`Skipped`;
    case "stopped":
      return t`Stopped`;
  }
}

/** The title and text at the top of a run's details; `unsaved` says what a done run didn't save, if it saved nothing. */
export function runBanner(run: AutomationRun, unsaved: string | null = null): { title: string; text: string } {
  const agent = agentName(run);
  const reason = reasonText(run);
  const builtIn = run.agent.kind === BUILT_IN_AGENT_KIND;
  const ended = clockText(run.endedAt ?? run.createdAt);
  const withReason = (text: string) => [text, reason].filter(Boolean).join(" · ");
  switch (run.outcome) {
    case "running":
      return builtIn
        ? { title: t`The Pellora agent is working in its session`, text: t`The run ends when its first turn finishes. Stop it here if you don’t need it.` }
        : { title: t`${agent} is open in its session`, text: t`A CLI run ends when its agent exits. Stop it here, or close the session when you’re done with it.` };
    case "needs_you":
      return { title: t`Waiting for you in the panel`, text: t`${agent} asked a question in the panel. Answer it in the session and the run continues.` };
    case "done": {
      const finished = withReason(builtIn ? t`Its first turn finished at ${ended}.` : t`${agent} exited at ${ended}.`);
      if (unsaved) return { title: unsaved, text: `${finished} ${t`Open the session to see what happened.`}` };
      return { title: t`Done`, text: finished };
    }
    case "failed": {
      const code = run.reason?.code;
      const text =
        run.startedAt !== null
          ? t`The session keeps its terminal output. Open it to see what went wrong; Run now tries again.`
          : code === "agent_missing"
            ? t`This run didn’t start. Install ${agent} and Rescan, or edit the automation to pick another agent.`
            : code === "no_provider"
              ? t`This run didn’t start. Set up an AI provider in Account & settings, or edit the automation to pick an agent CLI.`
              : t`This run didn’t start. Edit the automation, or fix what stopped it and try again.`;
      return { title: reason || t`Failed`, text };
    }
    case "skipped":
      return { title: t`Skipped`, text: [reason, t`Automations run only while Pellora is open; Run now starts one straight away.`].filter(Boolean).join(" ") };
    case "stopped":
      return { title: t`Stopped`, text: reason };
  }
}
