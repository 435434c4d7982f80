// The panel's rules that don't draw anything: which views need the person,
// which tab opens first, how tabs are marked, and when a question counts as
// answered.
import type { PanelView } from "../types";

export type QuestionType = "choice" | "multi" | "segmented" | "scale" | "color" | "image" | "text";

export interface QuestionOption {
  value: string;
  label: string;
  src?: string;
}

export interface Question {
  id: string;
  label: string;
  type: QuestionType | string;
  optional?: boolean;
  hint?: string;
  placeholder?: string;
  min?: number;
  max?: number;
  minLabel?: string;
  maxLabel?: string;
  options?: QuestionOption[];
}

export interface QuestionForm {
  title: string;
  intro?: string;
  questions: Question[];
}

// A question's draft: a value of its input, or the person's choice to leave
// it to the agent.
export type Answer = string | number | string[] | { decide: true };
export type Answers = Record<string, Answer>;

export function isDecided(answer: Answer | undefined): answer is { decide: true } {
  return typeof answer === "object" && answer !== null && !Array.isArray(answer) && answer.decide === true;
}

// "#" and six hexadecimal digits, in upper case; the "#" may be left off
// when typed. Anything else is not a colour.
export function normalizeColour(text: string): string | null {
  const trimmed = text.trim();
  const digits = trimmed.startsWith("#") ? trimmed.slice(1) : trimmed;
  return /^[0-9a-fA-F]{6}$/.test(digits) ? `#${digits.toUpperCase()}` : null;
}

export function isAnswered(question: Question, answer: Answer | undefined): boolean {
  if (answer === undefined) return false;
  if (isDecided(answer)) return true;
  if (Array.isArray(answer)) return answer.length > 0;
  if (typeof answer === "number") return Number.isFinite(answer);
  if (typeof answer !== "string") return false;
  if (question.type === "color") return normalizeColour(answer) !== null;
  return answer.trim() !== "";
}

// Every question the person must answer is answered.
export function canSend(form: QuestionForm, answers: Answers): boolean {
  return form.questions.every((q) => q.optional === true || isAnswered(q, answers[q.id]));
}

export type SentAnswer = { decide: true } | { value: string | number | string[] };

// What is sent: only the answered questions, colours as "#" and six
// upper-case digits.
export function answersToSend(form: QuestionForm, answers: Answers): Record<string, SentAnswer> {
  const out: Record<string, SentAnswer> = {};
  for (const q of form.questions) {
    const answer = answers[q.id];
    if (answer === undefined || !isAnswered(q, answer)) continue;
    if (isDecided(answer)) out[q.id] = { decide: true };
    else if (q.type === "color" && typeof answer === "string") out[q.id] = { value: normalizeColour(answer) ?? answer };
    else out[q.id] = { value: answer };
  }
  return out;
}

// "Let … decide the rest": every unanswered question becomes decided.
export function decideTheRest(form: QuestionForm, answers: Answers): Answers {
  const out: Answers = {};
  for (const q of form.questions) {
    const answer = answers[q.id];
    out[q.id] = answer !== undefined && isAnswered(q, answer) ? answer : { decide: true };
  }
  return out;
}

// The first touch of an untouched scale lands in its middle.
export function scaleBounds(question: Question): { min: number; max: number; middle: number } {
  const min = question.min ?? 1;
  const max = question.max ?? 5;
  return { min, max, middle: Math.round((min + max) / 2) };
}

function stateOf(record: unknown): string | undefined {
  if (typeof record !== "object" || record === null) return undefined;
  const state = (record as { state?: unknown }).state;
  return typeof state === "string" ? state : undefined;
}

export function needsYou(view: PanelView): boolean {
  switch (view.kind) {
    case "question":
      return view.answer === undefined || view.answer === null;
    case "skill":
      return stateOf(view.skill) === "proposed";
    case "visibility":
      return stateOf(view.visibility) === "pending";
    default:
      return false;
  }
}

export function updatedAt(view: PanelView): number {
  return typeof view.updatedAt === "number" ? view.updatedAt : 0;
}

// The first view that needs the person, else the most recently updated.
export function firstTab(views: readonly PanelView[]): string | null {
  const needing = views.find(needsYou);
  if (needing) return needing.id;
  let latest: PanelView | null = null;
  for (const view of views) if (latest === null || updatedAt(view) > updatedAt(latest)) latest = view;
  return latest?.id ?? null;
}

export type TabMark = "needsYou" | "refused" | "new" | "updated";

// `seen` holds, per view id, the updatedAt the view had when the person last
// looked at it in this panel.
export function tabMark(view: PanelView, seen: ReadonlyMap<string, number>): TabMark | null {
  if (needsYou(view)) return "needsYou";
  const last = seen.get(view.id);
  const grew = last !== undefined && updatedAt(view) > last;
  if (view.kind === "skill" && stateOf(view.skill) === "refused" && grew) return "refused";
  if (last === undefined) return "new";
  return grew ? "updated" : null;
}
