// What the review of proposed site changes decides from the visibility
// state: which proposal it opened with, whether that proposal moved on since
// (then nothing may be decided from this review), which changes are listed,
// why a change can't be accepted, and what an apply sends and answers.
import type { ChangeEntry, Decision, ProposalEntry, VisibilityState } from "../../../api/visibility";
import { staleChanges, visibilityErrorCode } from "../../../api/visibility";
import { foldUnchanged, type DiffLine } from "../../../lib/line-diff";
import { firstPendingProposal } from "../stores/audit-model";

// A pending change as the proposal lists it, with the words the audit wrote.
export interface ReviewChange extends ChangeEntry {
  title?: string;
  summary?: string;
  why?: string;
  what?: string;
  impact?: "high" | "medium" | "low";
  sha256?: string;
}

export type Choice = "accept" | "decline";

export interface StateRead {
  status: "browser" | "loading" | "ready" | "error";
  state: VisibilityState | null;
}

export const currentEntry = (opened: ProposalEntry, read: StateRead): ProposalEntry | null =>
  read.state?.proposals.find((proposal) => proposal.snapshotId === opened.snapshotId) ?? null;

// Why the review can no longer decide anything, in order of what helps the
// person most: a newer audit to review, the same audit to review again, or
// nothing left here.
export type Freeze = { kind: "newer"; proposal: ProposalEntry } | { kind: "moved"; proposal: ProposalEntry } | { kind: "elsewhere" };

export function reviewFreeze(opened: ProposalEntry, read: StateRead): Freeze | null {
  if (read.status !== "ready" || !read.state) return null;
  const current = currentEntry(opened, read);
  if (current && current.digest === opened.digest) return null;
  const newest = firstPendingProposal(read.state);
  if (newest && newest.snapshotId !== opened.snapshotId) return { kind: "newer", proposal: newest };
  if (current && current.pending > 0) return { kind: "moved", proposal: current };
  return { kind: "elsewhere" };
}

// The opened proposal's pending changes; while it hasn't moved on each takes
// its fresh copy, so fits and misfits follow the folder.
export function listedChanges(opened: ProposalEntry, current: ProposalEntry | null, frozen: boolean): ReviewChange[] {
  const pending = (opened.changes as ReviewChange[]).filter((change) => change.state === "pending");
  if (frozen || !current) return pending;
  return pending.map((change) => (current.changes.find((fresh) => fresh.id === change.id) as ReviewChange | undefined) ?? change);
}

// A conflict text from a refused apply wins; else a change that no longer
// fits says why, or the fallback when the native side gave no reason.
export function changeConflict(change: ReviewChange, conflicts: ReadonlyMap<string, string>, fallback: string): string | null {
  const refused = conflicts.get(change.id);
  if (refused !== undefined) return refused;
  if (change.fits === false) return change.misfit?.message || fallback;
  return null;
}

export type AcceptBlock = "frozen" | "conflict" | "browser" | "folder";

export function acceptBlock(frozen: boolean, conflict: string | null, desktop: boolean, sameFolder: boolean): AcceptBlock | null {
  if (frozen) return "frozen";
  if (conflict !== null) return "conflict";
  if (!desktop) return "browser";
  if (!sameFolder) return "folder";
  return null;
}

// The score a change serves, read from the latest audit's checks.
export function changeScoreKind(change: ReviewChange, checks: readonly { id: string; score: string }[] | undefined): "seo" | "aeo" | null {
  const ids = change.checkIds && change.checkIds.length > 0 ? change.checkIds : change.checkId ? [change.checkId] : [];
  const check = ids.map((id) => checks?.find((candidate) => candidate.id === id)).find((found) => found !== undefined);
  return check?.score === "seo" || check?.score === "aeo" ? check.score : null;
}

export type ReviewLine = { kind: "same" | "add" | "del"; text: string } | { kind: "gap"; count: number };

const KIND = { same: "same", added: "add", removed: "del" } as const;

// Lines near a change stay; longer runs of unchanged lines become one gap. A
// text without any change is shown whole: there is nothing to fold toward.
export function foldedLines(lines: DiffLine[]): ReviewLine[] {
  const shown = (line: DiffLine): ReviewLine => ({ kind: KIND[line.kind], text: line.text });
  if (!lines.some((line) => line.kind !== "same")) return lines.map(shown);
  return foldUnchanged(lines).map((row) => (row.kind === "fold" ? { kind: "gap", count: row.lines.length } : shown(row.line)));
}

// Only ids still listed go out, each with the content hash the person saw.
export function buildDecisions(choices: ReadonlyMap<string, Choice>, listed: readonly ReviewChange[]): Decision[] {
  const decisions: Decision[] = [];
  for (const change of listed) {
    const decision = choices.get(change.id);
    if (decision) decisions.push({ changeId: change.id, decision, sha256: change.sha256 ?? "" });
  }
  return decisions;
}

export interface ApplyAnswer {
  kind: "commit" | "write" | null;
  accepted: string[];
  branch: string | null;
}

export function readApplyAnswer(answer: unknown): ApplyAnswer {
  const value = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const kind = value.kind === "commit" || value.kind === "write" ? value.kind : null;
  const accepted = Array.isArray(value.accepted) ? value.accepted.filter((id): id is string => typeof id === "string") : [];
  return { kind, accepted, branch: typeof value.branch === "string" && value.branch !== "" ? value.branch : null };
}

// What a refused apply leaves: changes that no longer fit get their message
// and lose their accept (declines stay); a proposal that changed underneath
// drops every choice; anything else keeps the choices as they were.
export type Refusal =
  | { kind: "stale"; conflicts: Map<string, string>; choices: Map<string, Choice> }
  | { kind: "changed"; message: string }
  | { kind: "other"; message: string };

export function readRefusal(error: unknown, listed: readonly ReviewChange[], choices: ReadonlyMap<string, Choice>, conflicts: ReadonlyMap<string, string>, message: string): Refusal {
  const code = visibilityErrorCode(error);
  if (code === "stale") {
    const ids = new Set(listed.map((change) => change.id));
    const nextConflicts = new Map(conflicts);
    const nextChoices = new Map(choices);
    for (const stale of staleChanges(error)) {
      if (!ids.has(stale.id)) continue;
      nextConflicts.set(stale.id, stale.message);
      if (nextChoices.get(stale.id) === "accept") nextChoices.delete(stale.id);
    }
    return { kind: "stale", conflicts: nextConflicts, choices: nextChoices };
  }
  if (code === "changed") return { kind: "changed", message };
  return { kind: "other", message };
}

export interface Tally {
  accepted: number;
  declined: number;
  undecided: number;
}

export function tally(choices: ReadonlyMap<string, Choice>, listed: readonly ReviewChange[]): Tally {
  let accepted = 0;
  let declined = 0;
  for (const change of listed) {
    const choice = choices.get(change.id);
    if (choice === "accept") accepted++;
    else if (choice === "decline") declined++;
  }
  return { accepted, declined, undecided: listed.length - accepted - declined };
}
