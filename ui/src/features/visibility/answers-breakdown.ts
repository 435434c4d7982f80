// The newest saved check broken down: a row per buyer question with a mark
// per assistant, the questions whose result flipped, the names the answers
// brought up, a row per assistant, and the words of the answer cards.
import { plural, selectOrdinal, t } from "@lingui/core/macro";
import { formatLocale } from "../../i18n/i18n";
import type { AnswersSettings } from "./answers-settings";
import { assistantName, inAssistantOrder, lineKey, usedMode } from "./assistants";
import { assistantBefore, comparabilityBreak, isRealChange, type AssistantBefore, type CheckSummaryItem } from "./trend";

export interface CheckCell {
  questionId: string;
  assistantId: string;
  state: string;
  mentioned?: boolean;
  position?: "first" | "list" | "end" | "none";
  rank?: number | null;
  of?: number | null;
  others?: string[];
  sources?: { url: string; title?: string; own?: boolean }[];
  answer?: string;
  answerChars?: number;
  clipped?: boolean;
  askedAt?: string;
  error?: { kind?: string } | null;
}

export interface CheckAssistant {
  id: string;
  name?: string;
  state: string;
  reason?: string;
  credential?: string;
  asked?: number;
  mode?: string;
  searched?: boolean | null;
  auth?: string;
}

// A saved check in full: its summary as listed, and its answers.
export interface SavedCheck extends CheckSummaryItem {
  siteUrl: string;
  answers: {
    questions: { id: string; text: string }[];
    names: string[];
    competitors: string[];
    suggested: { name: string; count: number }[];
    nextSteps: { questionId: string; short: string; full: string }[];
    assistants: CheckAssistant[];
    cells: CheckCell[];
  };
}

export type MarkKind = "yes" | "no" | "err" | "new";
export type QuestionGroup = "none" | "some" | "all" | "unanswered" | "waiting";

export interface QuestionBefore {
  mentioned: number;
  of: number;
  at: string;
  real: boolean;
  up: boolean;
}

export interface QuestionRow {
  id: string;
  text: string;
  group: QuestionGroup;
  marks: { assistantId: string; kind: MarkKind }[];
  mentionedBy: number;
  of: number;
  before: QuestionBefore | null;
  nextStep: { short: string; full: string } | null;
  firstIn: string[];
}

const GROUP_ORDER: QuestionGroup[] = ["none", "some", "all", "unanswered", "waiting"];

const askedIds = (check: SavedCheck) =>
  inAssistantOrder(
    check.answers.assistants.filter((a) => a.state === "asked"),
    (a) => a.id,
  ).map((a) => a.id);

const cellOf = (check: SavedCheck, questionId: string, assistantId: string) =>
  check.answers.cells.find((c) => c.questionId === questionId && c.assistantId === assistantId);

// The cells that count: answered, by an assistant that was asked.
function countedCells(check: SavedCheck, questionId: string): CheckCell[] {
  const asked = new Set(askedIds(check));
  return check.answers.cells.filter((c) => c.questionId === questionId && c.state === "answered" && asked.has(c.assistantId));
}

const comparable = (a: SavedCheck, b: SavedCheck | undefined): b is SavedCheck => b !== undefined && comparabilityBreak(a, b) === null;

function markOf(cell: CheckCell | undefined): MarkKind {
  if (cell?.state === "answered") return cell.mentioned ? "yes" : "no";
  if (cell?.state === "error") return "err";
  return "new";
}

function groupOf(marks: { kind: MarkKind }[], mentionedBy: number, of: number): QuestionGroup {
  if (of === 0) return marks.some((m) => m.kind === "err") ? "unanswered" : "waiting";
  if (mentionedBy === 0) return "none";
  return mentionedBy === of ? "all" : "some";
}

function beforeOf(earlier: SavedCheck | undefined, questionId: string, mentionedBy: number, of: number): QuestionBefore | null {
  if (!earlier) return null;
  const cells = countedCells(earlier, questionId);
  const earlierOf = cells.length;
  const earlierMentioned = cells.filter((c) => c.mentioned).length;
  if (earlierOf === 0 || of === 0 || earlierMentioned === mentionedBy) return null;
  return {
    mentioned: earlierMentioned,
    of: earlierOf,
    at: earlier.auditedAt,
    real: isRealChange(earlierMentioned, earlierOf, mentionedBy, of),
    up: mentionedBy / of > earlierMentioned / earlierOf,
  };
}

function askedRows(newest: SavedCheck, earlier: SavedCheck | undefined): QuestionRow[] {
  const asked = askedIds(newest);
  const before = comparable(newest, earlier) ? earlier : undefined;
  return newest.answers.questions.map((question) => {
    const marks = asked.map((assistantId) => ({ assistantId, kind: markOf(cellOf(newest, question.id, assistantId)) }));
    const mentionedBy = marks.filter((m) => m.kind === "yes").length;
    const of = marks.filter((m) => m.kind === "yes" || m.kind === "no").length;
    const step = newest.answers.nextSteps.find((s) => s.questionId === question.id);
    return {
      id: question.id,
      text: question.text,
      group: groupOf(marks, mentionedBy, of),
      marks,
      mentionedBy,
      of,
      before: beforeOf(before, question.id, mentionedBy, of),
      nextStep: step ? { short: step.short, full: step.full } : null,
      firstIn: asked.filter((id) => {
        const cell = cellOf(newest, question.id, id);
        return cell?.state === "answered" && cell.position === "first";
      }),
    };
  });
}

// The newest check's questions, then the saved ones it didn't ask, which
// wait for the next check: before the first check, every saved question.
export function questionRows(newest: SavedCheck | undefined, earlier: SavedCheck | undefined, settings: AnswersSettings | undefined, chosen: readonly string[]): QuestionRow[] {
  const rows = newest ? askedRows(newest, earlier) : [];
  const waitingFor = inAssistantOrder(chosen, (id) => id);
  for (const question of settings?.questions ?? []) {
    if (newest?.answers.questions.some((q) => q.id === question.id)) continue;
    rows.push({
      id: question.id,
      text: question.text,
      group: "waiting",
      marks: waitingFor.map((assistantId) => ({ assistantId, kind: "new" })),
      mentionedBy: 0,
      of: 0,
      before: null,
      nextStep: null,
      firstIn: [],
    });
  }
  // A stable sort keeps the check's own order within a group.
  return rows.sort((a, b) => GROUP_ORDER.indexOf(a.group) - GROUP_ORDER.indexOf(b.group));
}

export function groupText(group: QuestionGroup): string {
  switch (group) {
    case "none":
      return t`Not mentioned`;
    case "some":
      return t`Mentioned by some`;
    case "all":
      return t`Mentioned by all`;
    case "unanswered":
      return t`No answers counted`;
    case "waiting":
      return t`Waiting for the next check`;
  }
}

export const beforeText = (before: QuestionBefore, date: string) => {
  const n = before.mentioned;
  const of = before.of;
  return t`${n} of ${of} on ${date}`;
};

export const namedByAllText = (count: number) =>
  plural(count, { 1: "Named by the one asked", 2: "Named by both", 3: "Named by all three", other: "Named by all #" });

export interface FlippedQuestion {
  questionId: string;
  text: string;
  assistantId: string;
  now: boolean;
}

export function flippedQuestions(newest: SavedCheck, earlier: SavedCheck | undefined): FlippedQuestion[] {
  if (!comparable(newest, earlier)) return [];
  const flips: FlippedQuestion[] = [];
  for (const question of newest.answers.questions) {
    for (const assistantId of askedIds(newest)) {
      const now = cellOf(newest, question.id, assistantId);
      const then = cellOf(earlier, question.id, assistantId);
      if (now?.state === "answered" && then?.state === "answered" && !!now.mentioned !== !!then.mentioned) {
        flips.push({ questionId: question.id, text: question.text, assistantId, now: !!now.mentioned });
      }
    }
  }
  return [...flips.filter((f) => f.now), ...flips.filter((f) => !f.now)];
}

export interface NamedProduct {
  name: string;
  count: number;
  kind: "self" | "tracked" | "untracked";
}

const folded = (name: string) => name.toLowerCase();

export function namedProducts(newest: SavedCheck, productName: string): NamedProduct[] {
  const asked = new Set(askedIds(newest));
  const counted = newest.answers.cells.filter((c) => c.state === "answered" && asked.has(c.assistantId));
  const competitors = new Set(newest.answers.competitors.map(folded));
  const entries: NamedProduct[] = [{ name: productName, count: counted.filter((c) => c.mentioned).length, kind: "self" }];
  for (const name of newest.answers.competitors) {
    entries.push({ name, count: counted.filter((c) => (c.others ?? []).some((o) => folded(o) === folded(name))).length, kind: "tracked" });
  }
  for (const s of newest.answers.suggested) if (!competitors.has(folded(s.name))) entries.push({ name: s.name, count: s.count, kind: "untracked" });
  const collator = new Intl.Collator(formatLocale());
  return entries
    .filter((e) => e.kind === "self" || e.count > 0)
    .sort((a, b) => b.count - a.count || Number(b.kind === "self") - Number(a.kind === "self") || collator.compare(a.name, b.name));
}

// Names the answers brought up that aren't followed yet, most named first.
export function untrackedSuggestions(newest: SavedCheck, names: readonly string[]): { name: string; count: number }[] {
  const known = new Set(names.map(folded));
  return newest.answers.suggested.filter((s) => !known.has(folded(s.name))).sort((a, b) => b.count - a.count);
}

export interface AssistantRow {
  id: string;
  name: string;
  mode: "web" | "knowledge";
  state: string;
  reason: string | undefined;
  credential: string;
  answered: number;
  mentioned: number;
  asked: number;
  questions: number;
  before: AssistantBefore | undefined;
}

export function assistantRows(summariesNewestFirst: readonly CheckSummaryItem[], full: SavedCheck | undefined): AssistantRow[] {
  const newest = summariesNewestFirst[0];
  if (!newest) return [];
  const sameCheck = full?.id === newest.id ? full : undefined;
  return inAssistantOrder(newest.summary.assistants, (a) => a.id).map((a) => {
    const own = sameCheck?.answers.assistants.find((x) => x.id === a.id);
    return {
      id: a.id,
      name: own?.name ?? assistantName(a.id),
      mode: usedMode(a),
      state: a.state,
      reason: own?.reason,
      credential: own?.credential ?? "",
      answered: a.answered,
      mentioned: a.mentioned,
      asked: own?.asked ?? a.answered,
      questions: newest.summary.questions,
      before: a.state === "asked" ? assistantBefore(summariesNewestFirst, a.id, lineKey(a)) : undefined,
    };
  });
}

export function reasonLabel(reason: string | undefined): string {
  switch (reason) {
    case "key_rejected":
      return t`Key rejected`;
    case "signed_out":
      return t`Sign-in expired`;
    case "no_credit":
      return t`Out of credit`;
    case "not_offered":
      return t`Not offered by your provider`;
    case "limit_reached":
      return t`Usage limit reached`;
    case "provider_error":
      return t`Provider error`;
    case "unreachable":
      return t`Provider unreachable`;
    case "no_provider":
      return t`No AI provider`;
    case "no_web_search":
      return t`No web search`;
    default:
      return t`Not asked`;
  }
}

// The way to fix a reason in AI providers, when there is one.
export function reasonFix(reason: string | undefined): "fix" | "sign_in" | undefined {
  if (reason === "key_rejected" || reason === "no_provider" || reason === "not_offered") return "fix";
  if (reason === "signed_out") return "sign_in";
  return undefined;
}

export const modeLabel = (mode: "web" | "knowledge") => (mode === "web" ? t`With web search` : t`From the model’s knowledge`);
export const modeShortLabel = (mode: "web" | "knowledge") => (mode === "web" ? t`Web search` : t`Knowledge only`);

// "{name} key" and "{name} sign-in" are made on the native side in English;
// other labels are shown as they came.
export function credentialLabel(label: string, startOfLine = false): string {
  const key = /^(.+) key$/.exec(label);
  const signIn = /^(.+) sign-in$/.exec(label);
  let text = label;
  if (key) {
    const name = key[1]!;
    text = t`${name} key`;
  } else if (signIn) {
    const name = signIn[1]!;
    text = t`${name} sign-in`;
  }
  return startOfLine && text !== "" ? text[0]!.toLocaleUpperCase(formatLocale()) + text.slice(1) : text;
}

export function reasonSentence(reason: string | undefined, credential: string, day: string, name: string): string {
  switch (reason) {
    case "key_rejected":
      return t`The ${credential} was rejected on ${day}.`;
    case "signed_out":
      return t`Your ${credential} expired on ${day}.`;
    case "no_credit":
      return t`The ${credential} was out of credit on ${day}. Top it up with the provider; the next check asks again.`;
    case "limit_reached":
      return t`The ${credential} had reached its usage limit on ${day}. Nothing to do; the next check asks again.`;
    case "provider_error":
      return t`The ${credential} answered with an error on ${day}. The next check asks again.`;
    case "unreachable":
      return t`The ${credential} couldn’t be reached on ${day}. The next check asks again.`;
    case "no_provider":
      return t`No AI provider for ${name} was set up on the computer that ran the check on ${day}.`;
    case "not_offered":
      return t`The ${credential} doesn’t offer ${name}’s model, so it wasn’t asked on ${day}.`;
    case "no_web_search":
      return t`${name} couldn’t search the web through the ${credential} on ${day}.`;
    default:
      return t`${name} wasn’t asked on ${day}.`;
  }
}

export function limitedSentence(name: string, n: number, day: string): string {
  return t`${name} stopped answering after ${plural(n, { one: "# question", other: "# questions" })} on ${day}, so its answers aren’t counted in that check. Nothing to do; the next check asks again.`;
}

function errorCause(kind: string | undefined, name: string, product: string): string {
  switch (kind) {
    case "cut_off":
      return t`The answer was cut off before it finished.`;
    case "too_long":
      return t`The answer was longer than a check keeps.`;
    case "empty_answer":
      return t`${name} sent an empty answer.`;
    case "match_failed":
      return t`The answer came back but couldn’t be checked for ${product}.`;
    case "timeout":
      return t`The check ran out of time before this question was asked.`;
    case "key_rejected":
    case "signed_out":
      return t`The provider refused the key or sign-in at this question.`;
    case "limit_reached":
    case "no_credit":
      return t`The provider’s usage limit or credit ran out at this question.`;
    case "unreachable":
      return t`The provider couldn’t be reached.`;
    default:
      return t`The provider answered with an error.`;
  }
}

export function cellErrorSentence(kind: string | undefined, name: string, product: string): string {
  const cause = errorCause(kind, name, product);
  return t`${cause} This question has no ${name} answer in that check, so it doesn’t count toward the rate; the next check asks again.`;
}

export type AnswerKind = "skip" | "err" | "first" | "list" | "end" | "sources" | "none";

export function answerKind(assistant: CheckAssistant | undefined, cell: CheckCell | undefined): AnswerKind {
  if (!assistant || assistant.state !== "asked" || !cell || cell.state === "skipped") return "skip";
  if (cell.state === "error") return "err";
  if (!cell.mentioned) return "none";
  const position = cell.position ?? "none";
  return position === "none" ? "sources" : position;
}

export function answerBadge(kind: AnswerKind, cell: CheckCell | undefined): string {
  switch (kind) {
    case "first":
      return t`First`;
    case "list": {
      if (!cell?.rank || !cell.of) return t`In a list`;
      const place = selectOrdinal(cell.rank, { one: "#st", two: "#nd", few: "#rd", other: "#th" });
      const of = cell.of;
      return t`In a list · ${place} of ${of}`;
    }
    case "end": {
      if (!cell?.of) return t`At the end`;
      const of = cell.of;
      return t`At the end · last of ${of}`;
    }
    case "sources":
      return t`Links to your site`;
    case "err":
      return t`No answer`;
    case "skip":
      return t`Not asked`;
    case "none":
      return t`Not mentioned`;
  }
}

export const notAskedQuestionSentence = (name: string) => t`${name} wasn’t asked this question in that check, so it doesn’t count toward the rate.`;
export const lostMentionSentence = (product: string, lost: string) => t`Named ${product} on ${lost}; not in this check.`;

// A source's address as a person reads it.
export const sourceAddress = (url: string) => url.replace(/^https?:\/\//, "").replace(/\/$/, "");

function markText(kind: MarkKind): string {
  if (kind === "yes") return t`mentioned`;
  if (kind === "no") return t`not mentioned`;
  if (kind === "err") return t`no answer`;
  return t`not asked yet`;
}

export function markTitle(mark: { assistantId: string; kind: MarkKind }): string {
  const name = assistantName(mark.assistantId);
  const state = markText(mark.kind);
  return t`${name} · ${state}`;
}

export function marksLabel(marks: readonly { assistantId: string; kind: MarkKind }[]): string {
  if (marks.every((m) => m.kind === "new")) return t`Not asked yet`;
  return marks
    .map((m) => {
      const name = assistantName(m.assistantId);
      const state = markText(m.kind);
      return t`${name}: ${state}`;
    })
    .join(", ");
}
