// What the site-audit half of the Visibility page shows, derived from the
// stores: where the weekly audit stands, the page's phase and notices, the
// score trends and the findings table.
import { plural } from "@lingui/core/macro";
import type { ChangeEntry, ProposalEntry, VisibilityConfig, VisibilityState } from "../../../api/visibility";
import type { Automation, AutomationRun } from "../../automations/records";
import { MAX_TREND_POINTS } from "../trend";
import type { AuditFinding, Impact, ScoreKind, SiteAudit, SiteAuditListItem } from "./snapshots";

export type AuditStatus = "done" | "running" | "missed" | "skipped" | "failed" | "no_result" | "paused" | "pending" | "deleted" | "off" | "elsewhere" | "unknown";

// A run saved its audit when one of its session was audited from ten minutes
// before it started on (the clocks of two computers may differ a little).
const RESULT_SLACK_MS = 10 * 60_000;
const COMPARISON_MIN_AGE_MS = 518_400_000;

const timeOf = (s: { auditedAt: string }) => Date.parse(s.auditedAt);

export function runHasResult(run: AutomationRun, snapshots: readonly { sessionId?: string | null; auditedAt: string }[] | undefined): boolean {
  const since = (run.startedAt ?? run.createdAt) - RESULT_SLACK_MS;
  return !!run.sessionId && !!snapshots?.some((s) => s.sessionId === run.sessionId && timeOf(s) >= since);
}

export interface AuditStatusInput {
  config: VisibilityConfig | null | undefined;
  automation: Automation | undefined;
  // The audit automation's runs, newest first.
  runs: readonly AutomationRun[];
  // Undefined while the snapshots aren't known.
  snapshots: readonly SiteAuditListItem[] | undefined;
  automationsUnreadable: boolean;
}

// Settings that only hold the AI answers part say nothing about the audit.
const auditSettings = (config: VisibilityConfig | null | undefined) => (config && (config.automationId || config.siteFolder) ? config : null);

export function auditStatus({ config, automation, runs, snapshots, automationsUnreadable }: AuditStatusInput): AuditStatus {
  const settings = auditSettings(config);
  if (!settings) return snapshots === undefined ? "unknown" : snapshots.length > 0 ? "elsewhere" : "off";
  if (!settings.automationId) return "off";
  if (!automation) return automationsUnreadable ? "unknown" : "deleted";
  const run = runs[0];
  if (run && (run.outcome === "running" || run.outcome === "needs_you") && !runHasResult(run, snapshots)) return "running";
  if (automation.paused) return "paused";
  if (run?.outcome === "failed") return "failed";
  if (run?.outcome === "skipped") return run.reason?.code === "missed" ? "missed" : "skipped";
  if (run && (run.outcome === "done" || run.outcome === "stopped") && snapshots !== undefined && !runHasResult(run, snapshots)) return "no_result";
  return snapshots !== undefined && snapshots.length === 0 ? "pending" : "done";
}

export type AuditNotice = "browser" | "missed" | "skipped" | "failed" | "no_result" | "paused" | "deleted" | "off" | "elsewhere" | "unreadable" | "folder_missing" | "needs";

export interface AuditPageModel {
  phase: "loading" | "intro" | "page";
  audit: AuditStatus;
  run: AutomationRun | undefined;
  notices: AuditNotice[];
  reportOnly: boolean;
  folderMissing: boolean;
  empty: "running" | "pending" | null;
  runPrimary: boolean;
  runBlocked: "browser" | "running" | "off" | null;
  pending: number;
}

export interface AuditPageInput {
  desktop: boolean;
  stateLoaded: boolean;
  state: VisibilityState | null;
  automation: Automation | undefined;
  runs: readonly AutomationRun[];
  snapshots: readonly SiteAuditListItem[] | undefined;
  snapshotsFailed: boolean;
  automationsUnreadable: boolean;
}

const NOTICED_STATUSES: readonly AuditStatus[] = ["missed", "skipped", "failed", "no_result", "paused", "deleted"];

export function auditPageModel(input: AuditPageInput): AuditPageModel {
  const { desktop, state, snapshots } = input;
  const config = state?.config ?? null;
  const audit = auditStatus({ config, automation: input.automation, runs: input.runs, snapshots, automationsUnreadable: input.automationsUnreadable });
  const pending = state?.pending ?? 0;
  const reportOnly = !config?.siteFolder;
  const folderMissing = !!config?.siteFolder && state?.folder?.exists === false;
  const noneKnown = snapshots !== undefined && snapshots.length === 0;
  const automationSet = !!config?.automationId;
  let phase: AuditPageModel["phase"] = "page";
  if (desktop && !input.stateLoaded) phase = "loading";
  else if (!automationSet && noneKnown) phase = "intro";
  else if (!automationSet && snapshots === undefined && !input.snapshotsFailed) phase = "loading";
  const notices: AuditNotice[] = [];
  if (!desktop) notices.push("browser");
  else {
    if (NOTICED_STATUSES.includes(audit)) notices.push(audit as AuditNotice);
    if ((audit === "off" || audit === "elsewhere") && phase === "page") notices.push(audit);
    if (audit === "unknown" && input.automationsUnreadable && automationSet) notices.push("unreadable");
    if (folderMissing) notices.push("folder_missing");
    if (pending > 0) notices.push("needs");
  }
  return {
    phase,
    audit,
    run: input.runs[0],
    notices,
    reportOnly,
    folderMissing,
    empty: noneKnown ? (audit === "running" ? "running" : "pending") : null,
    runPrimary: noneKnown,
    runBlocked: !desktop ? "browser" : audit === "running" ? "running" : !automationSet ? "off" : null,
    pending,
  };
}

export type SnapshotBreak = "checklist" | "site" | "pages";

export function snapshotBreak(a: SiteAuditListItem, b: SiteAuditListItem): SnapshotBreak | null {
  if (a.checklistVersion !== b.checklistVersion) return "checklist";
  if ((a.siteUrl ?? "") !== (b.siteUrl ?? "")) return "site";
  if ((a.pageSet ?? "") !== (b.pageSet ?? "")) return "pages";
  return null;
}

// Among the older snapshots comparable with the newest, the first one at
// least six days older, else the oldest of them.
export function comparisonSnapshot<T extends SiteAuditListItem>(newestFirst: readonly T[], filter: (s: T) => boolean = () => true): T | undefined {
  const [newest, ...older] = newestFirst;
  if (!newest) return undefined;
  const candidates = older.filter((s) => snapshotBreak(newest, s) === null && filter(s));
  return candidates.find((s) => timeOf(newest) - timeOf(s) >= COMPARISON_MIN_AGE_MS) ?? candidates.at(-1);
}

const scoreOf = (s: SiteAuditListItem, kind: ScoreKind) => (kind === "seo" ? s.seoScore : s.aeoScore);
const hasScore = (kind: ScoreKind) => (s: SiteAuditListItem) => typeof scoreOf(s, kind) === "number";

export interface AuditTrendPoint {
  at: number;
  value: number | null;
  gap: "missed" | null;
  version: number;
  basis: string;
  siteUrl: string | null;
  snapshotId: string | null;
  change: SnapshotBreak | null;
}

// The snapshots with the kind's score, oldest first, missed weekly runs as
// gaps that carry the measure of the point before, the last twelve points.
export function auditTrendPoints(snapshots: readonly SiteAuditListItem[], missedTimes: readonly number[], kind: ScoreKind): AuditTrendPoint[] {
  const scored = snapshots.filter(hasScore(kind)).sort((a, b) => timeOf(a) - timeOf(b));
  const points: AuditTrendPoint[] = scored.map((s, i) => ({
    at: timeOf(s),
    value: scoreOf(s, kind),
    gap: null,
    version: s.checklistVersion,
    basis: `${s.siteUrl ?? ""} ${s.pageSet ?? ""}`,
    siteUrl: s.siteUrl,
    snapshotId: s.id,
    change: i > 0 ? snapshotBreak(scored[i - 1]!, s) : null,
  }));
  const first = scored[0];
  if (first)
    for (const at of missedTimes)
      if (at > timeOf(first)) points.push({ at, value: null, gap: "missed", version: 0, basis: "", siteUrl: null, snapshotId: null, change: null });
  points.sort((a, b) => a.at - b.at);
  for (let i = 1; i < points.length; i++) {
    const p = points[i]!;
    if (p.gap !== "missed") continue;
    const before = points[i - 1]!;
    p.version = before.version;
    p.basis = before.basis;
    p.siteUrl = before.siteUrl;
  }
  const kept = points.slice(-MAX_TREND_POINTS);
  if (kept[0]) kept[0] = { ...kept[0], change: null };
  return kept;
}

export function scoreDelta(newestFirst: readonly SiteAuditListItem[], kind: ScoreKind): { value: number; since: SiteAuditListItem } | null {
  const scored = newestFirst.filter(hasScore(kind));
  const newest = scored[0];
  if (!newest) return null;
  const since = comparisonSnapshot(scored);
  if (!since) return null;
  return { value: scoreOf(newest, kind)! - scoreOf(since, kind)!, since };
}

export const passingChecks = (snapshot: SiteAudit) => snapshot.checks.filter((c) => c.result === "pass").map((c) => c.id);

export function newlyPassingChecks(latest: SiteAudit, previous: SiteAudit | null): string[] {
  if (!previous || snapshotBreak(latest, previous) !== null) return [];
  const failedBefore = new Set(previous.checks.filter((c) => c.result === "fail").map((c) => c.id));
  return latest.checks.filter((c) => c.result === "pass" && failedBefore.has(c.id)).map((c) => c.id);
}

export const changeCheckIds = (change: ChangeEntry): string[] => (change.checkIds && change.checkIds.length > 0 ? change.checkIds : change.checkId ? [change.checkId] : []);

export interface ServingChange {
  proposal: ProposalEntry;
  change: ChangeEntry;
}

// The change that serves a check: pending in a pending proposal, or decided;
// superseded changes are passed over.
export function changeForCheck(state: VisibilityState | null, checkId: string): ServingChange | undefined {
  for (const proposal of state?.proposals ?? [])
    for (const change of proposal.changes) {
      if (!changeCheckIds(change).includes(checkId)) continue;
      if ((change.state === "pending" && proposal.state === "pending") || change.state === "accepted" || change.state === "declined") return { proposal, change };
    }
  return undefined;
}

export type FixMode = "report" | "missing" | "fixes";
export type RowStatus = "review" | "fixable" | "open" | "accepted" | "declined" | "suggest" | "resolved";
export type RowNote = "no_safe_fix" | "needs_words" | "needs_choice" | "opinion" | "fixable" | "waits" | "accepted" | "declined" | "fixed" | null;

export interface FindingRow {
  key: string;
  finding: AuditFinding;
  group: "open" | "offsite" | "resolved";
  score: ScoreKind | null;
  points: number | null;
  status: RowStatus;
  note: RowNote;
  serving: ServingChange | undefined;
  at: string | number | null;
}

const REASON_NOTES: Record<string, RowNote> = { no_safe_fix: "no_safe_fix", needs_words: "needs_words", needs_choice: "needs_choice" };
const GROUP_ORDER = { open: 0, offsite: 1, resolved: 2 } as const;
const IMPACT_ORDER: Record<Impact, number> = { high: 0, medium: 1, low: 2 };

export function findingRows(latest: SiteAudit, previous: SiteAudit | null, state: VisibilityState | null, fixMode: FixMode, collator: Intl.Collator): FindingRow[] {
  const checks = new Map(latest.checks.map((c) => [c.id, c]));
  const dismissed = new Set(state?.dismissed ?? []);
  const rows: FindingRow[] = [];
  for (const finding of latest.findings) {
    const check = finding.checkId ? checks.get(finding.checkId) : undefined;
    const scored = { score: check?.score ?? null, points: check?.points ?? null };
    if (finding.kind === "offsite") {
      if (!dismissed.has(finding.key)) rows.push({ key: finding.key, finding, group: "offsite", ...scored, status: "suggest", note: null, serving: undefined, at: null });
      continue;
    }
    if (finding.kind === "opinion") {
      rows.push({ key: finding.key, finding, group: "open", ...scored, status: "open", note: "opinion", serving: undefined, at: null });
      continue;
    }
    const serving = finding.checkId ? changeForCheck(state, finding.checkId) : undefined;
    const declinedEntry = state?.declined.find((d) => d.checkId === finding.checkId);
    let status: RowStatus = "open";
    let note: RowNote = (finding.reason && REASON_NOTES[finding.reason]) || null;
    let at: string | number | null = null;
    if (serving?.change.state === "pending") {
      status = "review";
      note = null;
    } else if (serving?.change.state === "accepted") {
      status = "accepted";
      note = "accepted";
      at = serving.change.decidedAt ?? null;
    } else if (serving?.change.state === "declined" || declinedEntry) {
      status = "declined";
      note = "declined";
      at = serving?.change.decidedAt ?? declinedEntry?.at ?? null;
    }
    if (fixMode === "report" && (status === "review" || (status === "open" && !finding.reason))) {
      status = "fixable";
      note = "fixable";
    } else if (fixMode === "missing" && status === "review") {
      status = "open";
      note = "waits";
    }
    rows.push({ key: finding.key, finding, group: "open", ...scored, status, note, serving, at });
  }
  if (previous && snapshotBreak(latest, previous) === null) {
    const latestKeys = new Set(latest.findings.map((f) => f.key));
    const previousChecks = new Map(previous.checks.map((c) => [c.id, c]));
    for (const finding of previous.findings) {
      if (finding.kind !== "check" || latestKeys.has(finding.key) || !finding.checkId || checks.get(finding.checkId)?.result !== "pass") continue;
      const check = previousChecks.get(finding.checkId);
      const accepted = (state?.proposals ?? [])
        .flatMap((p) => p.changes.map((change) => ({ proposal: p, change })))
        .find(({ change }) => change.state === "accepted" && changeCheckIds(change).includes(finding.checkId!));
      rows.push({
        key: finding.key,
        finding,
        group: "resolved",
        score: check?.score ?? null,
        points: check?.points ?? null,
        status: "resolved",
        note: accepted ? "fixed" : null,
        serving: accepted,
        at: accepted?.change.decidedAt ?? null,
      });
    }
  }
  return rows.sort(
    (a, b) =>
      GROUP_ORDER[a.group] - GROUP_ORDER[b.group] ||
      IMPACT_ORDER[a.finding.impact] - IMPACT_ORDER[b.finding.impact] ||
      (b.points ?? 0) - (a.points ?? 0) ||
      collator.compare(a.finding.title, b.finding.title),
  );
}

export const fixMode = (model: Pick<AuditPageModel, "reportOnly" | "folderMissing">): FixMode => (model.reportOnly ? "report" : model.folderMissing ? "missing" : "fixes");

// The newest proposal that still waits: what the page's notice and a review open with.
export function firstPendingProposal(state: VisibilityState | null | undefined): ProposalEntry | null {
  return state?.proposals.find((proposal) => proposal.state === "pending" && proposal.pending > 0) ?? null;
}

export function pendingBySession(state: VisibilityState | null): Map<string, number> {
  const counts = new Map<string, number>();
  for (const p of state?.proposals ?? []) if (p.state === "pending" && p.sessionId) counts.set(p.sessionId, (counts.get(p.sessionId) ?? 0) + p.pending);
  return counts;
}

// Accepted changes that serve a check not counted yet and, with a snapshot,
// one that still fails in it: fixes that aren't live yet.
export function acceptedFixCount(state: VisibilityState | null, snapshot: SiteAudit | null): number {
  const seen = new Set<string>();
  const failing = snapshot ? new Set(snapshot.checks.filter((c) => c.result === "fail").map((c) => c.id)) : null;
  let count = 0;
  for (const p of state?.proposals ?? [])
    for (const change of p.changes) {
      if (change.state !== "accepted") continue;
      const fresh = changeCheckIds(change).filter((id) => !seen.has(id));
      if (fresh.length === 0) continue;
      for (const id of fresh) seen.add(id);
      if (!failing || fresh.some((id) => failing.has(id))) count++;
    }
  return count;
}

export function changesWaitText(run: Pick<AutomationRun, "sessionId" | "outcome"> | undefined, pending: ReadonlyMap<string, number>): string | undefined {
  const count = run?.sessionId ? (pending.get(run.sessionId) ?? 0) : 0;
  if (count === 0 || run?.outcome !== "done") return undefined;
  return plural(count, { one: "# change waits in Visibility", other: "# changes wait in Visibility" });
}
