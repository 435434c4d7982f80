// How often the assistants name the product, whether that changed by more
// than noise, and the trend line over the last checks. Checks are compared
// only when they asked the same questions of the same assistants, counted
// the same names and matched the same way.
import { t } from "@lingui/core/macro";
import { assistantName, lineKey } from "./assistants";

export interface SummaryAssistant {
  id: string;
  state: string;
  mentioned: number;
  answered: number;
  model?: string | null;
  mode?: string;
  searched?: boolean | null;
  auth?: string;
}

export interface CheckSummary {
  questionSet: string;
  nameSet: string;
  assistantSet: string;
  questions: number;
  assistants: SummaryAssistant[];
}

export interface CheckSummaryItem {
  id: string;
  auditedAt: string;
  matchVersion: number;
  sessionId?: string | null;
  summary: CheckSummary;
}

export interface MentionRate {
  rate: number | null;
  mentioned: number;
  answered: number;
}

export type ComparabilityBreak = "questions" | "assistants" | "names" | "matcher";

export const MAX_TREND_POINTS = 12;
const DAY_MS = 86_400_000;
export const BASELINE_MIN_AGE_MS = 6 * DAY_MS;

const timeOf = (check: { auditedAt: string }) => Date.parse(check.auditedAt);

export function mentionRate(summary: CheckSummary): MentionRate {
  let mentioned = 0;
  let answered = 0;
  for (const a of summary.assistants) {
    if (a.state !== "asked") continue;
    mentioned += a.mentioned;
    answered += a.answered;
  }
  return { rate: answered === 0 ? null : Math.round((100 * mentioned) / answered), mentioned, answered };
}

export function comparabilityBreak(a: CheckSummaryItem, b: CheckSummaryItem): ComparabilityBreak | null {
  if (a.summary.questionSet !== b.summary.questionSet) return "questions";
  if (a.summary.assistantSet !== b.summary.assistantSet) return "assistants";
  if (a.summary.nameSet !== b.summary.nameSet) return "names";
  if (a.matchVersion !== b.matchVersion) return "matcher";
  return null;
}

// The first comparable older check at least six days older than the newest,
// else the oldest comparable one.
export function baselineCheck(newestFirst: readonly CheckSummaryItem[]): CheckSummaryItem | undefined {
  const [newest, ...older] = newestFirst;
  if (!newest) return undefined;
  const candidates = older.filter((c) => comparabilityBreak(newest, c) === null && mentionRate(c.summary).answered > 0);
  return candidates.find((c) => timeOf(newest) - timeOf(c) >= BASELINE_MIN_AGE_MS) ?? candidates.at(-1);
}

// A two-proportion test: a change needs at least three mentions' difference,
// enough answers behind it, and z ≥ 1.96.
export function isRealChange(m1: number, a1: number, m2: number, a2: number): boolean {
  if (a1 === 0 || a2 === 0) return false;
  const p1 = m1 / a1;
  const p2 = m2 / a2;
  const d = Math.sign(p2 - p1);
  const tolerance = 1e-9;
  if (d === 0 || (m2 - m1) * d < 3 - tolerance || Math.abs(p2 - p1) * Math.min(a1, a2) < 3 - tolerance) return false;
  const p = (m1 + m2) / (a1 + a2);
  const error = Math.sqrt(p * (1 - p) * (1 / a1 + 1 / a2));
  return error > 0 && Math.abs(p2 - p1) / error >= 1.96;
}

export type ChangeVerdict =
  | { kind: "real"; up: boolean; since: CheckSummaryItem; before: MentionRate; after: MentionRate; apart: number }
  | { kind: "same"; since: CheckSummaryItem; before: MentionRate; after: MentionRate; apart: number }
  | { kind: "break"; change: ComparabilityBreak; since: CheckSummaryItem };

export function changeVerdict(newestFirst: readonly CheckSummaryItem[]): ChangeVerdict | null {
  const newest = newestFirst[0];
  if (!newest) return null;
  const after = mentionRate(newest.summary);
  if (after.answered === 0) return null;
  const baseline = baselineCheck(newestFirst);
  if (baseline) {
    const before = mentionRate(baseline.summary);
    const apart = timeOf(newest) - timeOf(baseline);
    if (isRealChange(before.mentioned, before.answered, after.mentioned, after.answered)) {
      return { kind: "real", up: (after.rate ?? 0) > (before.rate ?? 0), since: baseline, before, after, apart };
    }
    return { kind: "same", since: baseline, before, after, apart };
  }
  const earlier = newestFirst.slice(1).find((c) => mentionRate(c.summary).answered > 0);
  const change = earlier ? comparabilityBreak(newest, earlier) : null;
  return earlier && change ? { kind: "break", change, since: earlier } : null;
}

export function breakText(change: ComparabilityBreak): string {
  switch (change) {
    case "questions":
      return t`Questions changed`;
    case "assistants":
      return t`Assistants changed`;
    case "names":
      return t`Names changed`;
    case "matcher":
      return t`Matching changed`;
  }
}

const isWeekApart = (apart: number) => apart >= 6 * DAY_MS && apart <= 8 * DAY_MS;

export type DateText = (time: string) => string;

export function changeText(verdict: ChangeVerdict, dateText: DateText): string {
  if (verdict.kind === "break") return breakText(verdict.change);
  const date = dateText(verdict.since.auditedAt);
  const { before, after } = verdict;
  if (verdict.kind === "real") {
    const rate = before.rate ?? 0;
    const a = before.mentioned;
    const total = before.answered;
    return t`from ${rate}% (${a} of ${total}) on ${date}`;
  }
  const a = before.mentioned;
  const b = after.mentioned;
  if (before.answered === after.answered) {
    const total = after.answered;
    return isWeekApart(verdict.apart)
      ? t`About the same as ${date} (${a} → ${b} of ${total}) · within normal week-to-week variation`
      : t`About the same as ${date} (${a} → ${b} of ${total}) · within normal variation between checks`;
  }
  const t1 = before.answered;
  const t2 = after.answered;
  return isWeekApart(verdict.apart)
    ? t`About the same as ${date} (${a} of ${t1} → ${b} of ${t2}) · within normal week-to-week variation`
    : t`About the same as ${date} (${a} of ${t1} → ${b} of ${t2}) · within normal variation between checks`;
}

// Where space is short, "the same" says only since when.
export function changeShortText(verdict: ChangeVerdict, dateText: DateText): string {
  if (verdict.kind !== "same") return changeText(verdict, dateText);
  const date = dateText(verdict.since.auditedAt);
  return t`About the same as ${date}`;
}

export const changeDirection = (verdict: ChangeVerdict): "up" | "down" | "equal" =>
  verdict.kind === "real" ? (verdict.up ? "up" : "down") : "equal";

export interface TrendPoint {
  at: number;
  value: number | null;
  // Why a point has no value: nothing was answered, or the run was missed.
  gap: "none" | "missed" | null;
  version: number;
  basis: string;
  checkId: string | null;
  mentioned: number;
  answered: number;
  change: ComparabilityBreak | null;
}

// Gap points of missed runs read their measure from the point before them,
// so a missed week never shows as a break.
function lastTwelve(points: TrendPoint[]): TrendPoint[] {
  points.sort((a, b) => a.at - b.at);
  for (let i = 1; i < points.length; i++) {
    const p = points[i]!;
    if (p.gap !== "missed") continue;
    p.version = points[i - 1]!.version;
    p.basis = points[i - 1]!.basis;
  }
  const kept = points.slice(-MAX_TREND_POINTS);
  if (kept[0]) kept[0] = { ...kept[0], change: null };
  return kept;
}

const missedPoint = (at: number): TrendPoint => ({ at, value: null, gap: "missed", version: 0, basis: "", checkId: null, mentioned: 0, answered: 0, change: null });

export function trendPoints(checks: readonly CheckSummaryItem[], missedTimes: readonly number[]): TrendPoint[] {
  const oldestFirst = [...checks].sort((a, b) => timeOf(a) - timeOf(b));
  const points: TrendPoint[] = [];
  let previousRated: CheckSummaryItem | undefined;
  for (const check of oldestFirst) {
    const { rate, mentioned, answered } = mentionRate(check.summary);
    const s = check.summary;
    points.push({
      at: timeOf(check),
      value: rate,
      gap: rate === null ? "none" : null,
      version: check.matchVersion,
      basis: `${s.questionSet}|${s.nameSet}|${s.assistantSet}`,
      checkId: check.id,
      mentioned,
      answered,
      change: rate !== null && previousRated ? comparabilityBreak(previousRated, check) : null,
    });
    if (rate !== null) previousRated = check;
  }
  const first = oldestFirst[0];
  if (first) for (const at of missedTimes) if (at > timeOf(first)) points.push(missedPoint(at));
  return lastTwelve(points);
}

export function assistantTrendPoints(checks: readonly CheckSummaryItem[], assistantId: string): TrendPoint[] {
  const oldestFirst = [...checks].sort((a, b) => timeOf(a) - timeOf(b));
  const points: TrendPoint[] = [];
  let previous: { check: CheckSummaryItem; key: string } | undefined;
  for (const check of oldestFirst) {
    const a = check.summary.assistants.find((x) => x.id === assistantId && x.state === "asked");
    if (!a) continue;
    const key = lineKey(a);
    const value = a.answered === 0 ? null : Math.round((100 * a.mentioned) / a.answered);
    let change: ComparabilityBreak | null = null;
    if (previous) {
      const p = previous.check.summary;
      if (p.questionSet !== check.summary.questionSet) change = "questions";
      else if (previous.key !== key) change = "assistants";
      else if (p.nameSet !== check.summary.nameSet) change = "names";
      else if (previous.check.matchVersion !== check.matchVersion) change = "matcher";
    }
    points.push({
      at: timeOf(check),
      value,
      gap: value === null ? "none" : null,
      version: check.matchVersion,
      basis: `${check.summary.questionSet}|${check.summary.nameSet}|${key}`,
      checkId: check.id,
      mentioned: a.mentioned,
      answered: a.answered,
      change,
    });
    previous = { check, key };
  }
  return lastTwelve(points);
}

export interface AssistantBefore {
  mentioned: number;
  answered: number;
  at: string;
}

export function assistantBefore(newestFirst: readonly CheckSummaryItem[], assistantId: string, key: string): AssistantBefore | undefined {
  const [newest, ...older] = newestFirst;
  if (!newest) return undefined;
  const matches: AssistantBefore[] = [];
  for (const check of older) {
    if (timeOf(check) >= timeOf(newest)) continue;
    const same = check.matchVersion === newest.matchVersion && check.summary.questionSet === newest.summary.questionSet && check.summary.nameSet === newest.summary.nameSet;
    const a = same ? check.summary.assistants.find((x) => x.id === assistantId && x.state === "asked") : undefined;
    if (a && lineKey(a) === key && a.answered > 0) matches.push({ mentioned: a.mentioned, answered: a.answered, at: check.auditedAt });
  }
  const newestAt = timeOf(newest);
  return matches.find((m) => newestAt - Date.parse(m.at) >= BASELINE_MIN_AGE_MS) ?? matches.at(-1);
}

export interface ModelChange {
  id: string;
  from: string;
  to: string;
}

export function modelChanges(newest: CheckSummaryItem, previous: CheckSummaryItem): ModelChange[] {
  const changes: ModelChange[] = [];
  for (const a of newest.summary.assistants) {
    if (a.state !== "asked" || !a.model) continue;
    const before = previous.summary.assistants.find((x) => x.id === a.id && x.state === "asked");
    if (before?.model && before.model !== a.model) changes.push({ id: a.id, from: before.model, to: a.model });
  }
  return changes;
}

export function modelChangesText(changes: readonly ModelChange[], date: string): string | undefined {
  if (changes.length === 0) return undefined;
  const list = changes.map((c) => `${assistantName(c.id)} (${c.from} → ${c.to})`).join(", ");
  return t`Asked with another model since ${date}: ${list}. The line goes on; a new model can answer differently.`;
}

export interface AutomationRunTimes {
  outcome: string;
  reason?: { code?: string } | null;
  scheduledFor?: number | null;
  createdAt: number;
}

// Runs skipped because the app wasn't open: gaps in the trend, not zeros.
export function missedTimes(runs: readonly AutomationRunTimes[]): number[] {
  return runs.filter((r) => r.outcome === "skipped" && r.reason?.code === "missed").map((r) => r.scheduledFor ?? r.createdAt);
}

// The tip of a point in the chart, after its date.
export function trendTip(point: TrendPoint, day: string): string {
  if (point.gap === "missed") return t`${day} · missed: pellora wasn’t open`;
  if (point.value === null) return t`${day} · no assistant answered`;
  const value = point.value;
  const n = point.mentioned;
  const total = point.answered;
  return t`${value}% · ${day} · ${n} of ${total} answers`;
}
