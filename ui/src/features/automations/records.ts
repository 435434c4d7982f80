// The automations and runs kept per account, and how a stored file is read
// back: anything malformed is left out rather than trusted.
import { isOnceDate, type Schedule } from "./schedule";

export type AutomationAgent = { kind: string; name: string; mono: string };
export type AutomationProject = { id: string; name: string; [field: string]: unknown };
export type SessionMode = "new" | "reuse";

export type Automation = {
  id: string;
  projectId: string;
  project: AutomationProject;
  name: string;
  prompt: string;
  agent: AutomationAgent;
  schedule: Schedule;
  sessionMode: SessionMode;
  reuseSessionId: string | null;
  graceMinutes: number;
  paused: boolean;
  lastSlotAt: number;
  createdAt: number;
  updatedAt: number;
};

export const RUN_OUTCOMES = ["running", "needs_you", "done", "failed", "skipped", "stopped"] as const;
export type RunOutcome = (typeof RUN_OUTCOMES)[number];
export type RunReason = { code: string; at?: number; [field: string]: unknown };

export type AutomationRun = {
  id: string;
  automationId: string;
  projectId: string;
  name: string;
  prompt: string;
  agent: AutomationAgent;
  trigger: "schedule" | "manual";
  scheduledFor: number | null;
  late: boolean;
  createdAt: number;
  startedAt: number | null;
  endedAt: number | null;
  outcome: RunOutcome;
  reason: RunReason | null;
  note: string | null;
  sessionId: string | null;
  sessionName: string | null;
  agentId: string | null;
  turnSeen?: boolean;
};

export type AutomationRecords = { automations: Automation[]; runs: AutomationRun[]; aliveAt: number | null };

/** How many runs of one automation are kept. */
export const RUNS_KEPT = 50;

export const isActiveRun = (run: AutomationRun) => run.outcome === "running" || run.outcome === "needs_you";

type Fields = Record<string, unknown>;
const isObject = (value: unknown): value is Fields => typeof value === "object" && value !== null && !Array.isArray(value);
const isString = (value: unknown): value is string => typeof value === "string";
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isFiniteOrNull = (value: unknown) => value === null || isFiniteNumber(value);
const isIntIn = (value: unknown, low: number, high: number) => Number.isInteger(value) && (value as number) >= low && (value as number) <= high;
const allStrings = (record: Fields, names: string[]) => names.every((name) => isString(record[name]));

function isSchedule(value: unknown): value is Schedule {
  if (!isObject(value) || !isIntIn(value.minute, 0, 59)) return false;
  if (value.kind === "hourly") return true;
  if (!isIntIn(value.hour, 0, 23)) return false;
  if (value.kind === "daily" || value.kind === "weekdays") return true;
  if (value.kind === "weekly") return isIntIn(value.day, 0, 6);
  return value.kind === "once" && isOnceDate(value.date);
}

const isAgent = (value: unknown) => isObject(value) && allStrings(value, ["kind", "name", "mono"]);

function isAutomation(value: unknown): value is Automation {
  return (
    isObject(value) &&
    allStrings(value, ["id", "projectId", "name", "prompt"]) &&
    isObject(value.project) &&
    allStrings(value.project, ["id", "name"]) &&
    isAgent(value.agent) &&
    isSchedule(value.schedule) &&
    (value.sessionMode === "new" || value.sessionMode === "reuse") &&
    (value.reuseSessionId === null || isString(value.reuseSessionId)) &&
    [value.graceMinutes, value.lastSlotAt, value.createdAt, value.updatedAt].every(isFiniteNumber) &&
    typeof value.paused === "boolean"
  );
}

function isRun(value: unknown): value is AutomationRun {
  return (
    isObject(value) &&
    allStrings(value, ["id", "automationId", "projectId", "name", "prompt"]) &&
    isAgent(value.agent) &&
    (RUN_OUTCOMES as readonly unknown[]).includes(value.outcome) &&
    (value.trigger === "schedule" || value.trigger === "manual") &&
    isFiniteNumber(value.createdAt) &&
    [value.scheduledFor, value.startedAt, value.endedAt].every(isFiniteOrNull) &&
    (value.reason === undefined || value.reason === null || (isObject(value.reason) && isString(value.reason.code)))
  );
}

/** Newest first, at most {@link RUNS_KEPT} of each automation. */
export function pruneRuns(runs: AutomationRun[]): AutomationRun[] {
  const kept = new Map<string, number>();
  return [...runs]
    .sort((a, b) => b.createdAt - a.createdAt)
    .filter((run) => {
      const count = kept.get(run.automationId) ?? 0;
      kept.set(run.automationId, count + 1);
      return count < RUNS_KEPT;
    });
}

export const withRun = (runs: AutomationRun[], run: AutomationRun) => pruneRuns([run, ...runs]);

/** The records of a stored file; a value that is no file gives none. */
export function readRecords(value: unknown): AutomationRecords {
  if (!isObject(value)) return { automations: [], runs: [], aliveAt: null };
  const list = (field: unknown) => (Array.isArray(field) ? field : []);
  return {
    automations: list(value.automations).filter(isAutomation),
    runs: pruneRuns(list(value.runs).filter(isRun).map((run) => ({ ...run, reason: run.reason ?? null }))),
    aliveAt: typeof value.aliveAt === "number" ? value.aliveAt : null,
  };
}

/** The stored form of an account's records. */
export const fileOf = (records: AutomationRecords) => ({ v: 1, automations: records.automations, runs: records.runs, aliveAt: records.aliveAt });
