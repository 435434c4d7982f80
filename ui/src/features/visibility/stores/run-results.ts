// Whether a run of a project's Visibility automations saved what it ran
// for: the weekly audit's run an audit, the AI answers check's run a check.
// A run can end well and still save nothing (the site didn't answer, an
// ask was refused), which its outcome alone doesn't say.
import { useEffect, useSyncExternalStore } from "react";
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { VisibilityConfig } from "../../../api/visibility";
import type { AutomationRun } from "../../automations/records";
import { answersOf, answersStore, loadAnswers } from "./answers";
import { runHasResult } from "./audit-model";
import { auditSnapshotsOf, auditSnapshotsStore, loadAuditSnapshots } from "./audit-snapshots";
import { keyedStore } from "./keyed-store";
import { LISTED_SNAPSHOTS, type Fetcher } from "./snapshots";
import { subscribeVisibilityState, visibilityStateOf } from "./visibility-state";
import { useVisibilityState } from "./hooks";

export type SavedNothing = "audit" | "answers";

interface Listed {
  status: "loading" | "ready" | "error";
  items: readonly { sessionId?: string | null; auditedAt: string }[];
}

// A run that ended done without a snapshot of its session: which kind it
// didn't save, or null. A run is judged only when the lists were read after
// it ended (`readSince`), and while they reach back to its start.
export function savedNothing(run: AutomationRun, config: VisibilityConfig | null | undefined, audits: Listed, checks: Listed, readSince: number | undefined): SavedNothing | null {
  if (run.outcome !== "done" || !config || readSince === undefined || (run.endedAt ?? Infinity) > readSince) return null;
  const kind: SavedNothing | null = run.automationId === config.automationId ? "audit" : run.automationId === config.answersAutomationId ? "answers" : null;
  if (!kind) return null;
  const read = kind === "audit" ? audits : checks;
  if (read.status !== "ready") return null;
  const oldest = read.items.at(-1);
  const reaches = read.items.length < LISTED_SNAPSHOTS || (!!oldest && (run.startedAt ?? run.createdAt) >= Date.parse(oldest.auditedAt));
  return reaches && !runHasResult(run, read.items) ? kind : null;
}

export const savedNothingText = (kind: SavedNothing) => (kind === "audit" ? t`The audit didn’t save a result` : t`The check didn’t save answers`);

// When the lists were last read through, per project: what was saved
// before that moment is in them.
const readSince = keyedStore<number>();

// Reads a project's audits and checks for its runs, again whenever one of
// its Visibility automations' runs ends (`lastEnded`).
export function useVisibilityRunResults(projectId: string, fetcher: Fetcher, lastEnded: number | null): void {
  const config = useVisibilityState(projectId).state?.config;
  const audit = !!config?.automationId;
  const answers = !!config?.answersAutomationId;
  useEffect(() => {
    if (!audit && !answers) return;
    const since = Date.now();
    const loads = [audit ? loadAuditSnapshots(projectId, fetcher, true) : null, answers ? loadAnswers(projectId, fetcher, true) : null];
    void Promise.all(loads).then(() => readSince.set(projectId, since));
  }, [projectId, fetcher, audit, answers, lastEnded]);
}

export function useSavedNothing(run: AutomationRun | undefined): SavedNothing | null {
  const projectId = run?.projectId ?? "";
  const state = useSyncExternalStore(subscribeVisibilityState, () => visibilityStateOf(projectId));
  const audits = useSyncExternalStore(auditSnapshotsStore.subscribe, () => auditSnapshotsOf(projectId));
  const checks = useSyncExternalStore(answersStore.subscribe, () => answersOf(projectId));
  const since = readSince.use(projectId);
  return run ? savedNothing(run, state.state?.config, audits, checks, since) : null;
}
