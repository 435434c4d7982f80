// The words the interface uses for an agent's state.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { AgentStatus } from "./types";

export function statusLabel(status: AgentStatus): string {
  switch (status) {
    case "idle":
      return t`Idle`;
    case "working":
      return t`Working`;
    case "interrupted":
      return t`Stopped unexpectedly`;
    case "no_provider":
      return t`Needs an AI provider`;
    case "starting":
      return t`Starting…`;
    case "running":
      return t`Running`;
    case "waiting":
      return t`Waiting for you`;
    case "shell":
      // What runs inside a plain shell can't be told from outside it.
      return t`Open`;
    case "stopped":
      return t`Not running`;
    case "exited":
      return t`Exited`;
    case "crashed":
      return t`Crashed`;
  }
}

// A built-in agent is busy while its card waits, but it is the person who
// is awaited: its tab says so instead of turning.
export function shownStatus(status: AgentStatus, awaitingPerson: boolean): AgentStatus {
  return awaitingPerson && status === "working" ? "waiting" : status;
}

// States shown with a turning icon.
export function statusTurns(status: AgentStatus): boolean {
  return status === "starting" || status === "working";
}

// A monogram tile shows its two letters; a terminal icon stands in when
// there are none.
export function monogramLetters(mono: string | null | undefined): string | null {
  return mono && mono !== ">_" ? mono : null;
}
