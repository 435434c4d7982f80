// The rules of the AI answers settings: the buyer questions, the names that
// count as the product's and its competitors, which assistants are asked,
// and how a form follows settings saved elsewhere.
import { t } from "@lingui/core/macro";
import { ApiError } from "../../api/client";
import type { AssistantChoice } from "../../api/visibility";
import { inAssistantOrder } from "./assistants";

export const MAX_QUESTIONS = 10;
export const MAX_COMPETITORS = 10;
export const MAX_NAMES = 5;
export const QUESTION_MIN = 5;
export const QUESTION_MAX = 300;
export const QUESTION_FIELD_MAX = 320;
export const NAME_MAX = 80;
export const NAME_FIELD_MAX = 100;
export const MAX_SUGGESTIONS = 6;

export interface Question {
  id: string;
  text: string;
}

export interface AnswersSettings {
  version: number;
  questions: Question[];
  competitors: string[];
  names: string[];
  updatedAt?: string;
}

// A save of the settings answers them as now stored.
export function readSavedAnswersSettings(value: unknown): AnswersSettings | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Partial<AnswersSettings>;
  const lists = [v.questions, v.competitors, v.names].every(Array.isArray);
  return typeof v.version === "number" && lists ? (value as AnswersSettings) : undefined;
}

// Lengths count characters as a person does, not UTF-16 units.
export const codePoints = (text: string) => [...text].length;
// Names and questions are the same when they read the same.
const sameKey = (text: string) => text.normalize("NFKC").trim().toLowerCase();
const squeeze = (text: string) => text.trim().replace(/\s+/g, " ");

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

// "q" and eight characters drawn uniformly: bytes at or above 252 are
// redrawn, so that no character comes up more often than another.
export function newQuestionId(): string {
  let id = "q";
  const byte = new Uint8Array(1);
  while (id.length < 9) {
    crypto.getRandomValues(byte);
    if (byte[0]! < 252) id += ID_ALPHABET[byte[0]! % 36];
  }
  return id;
}

export type QuestionProblem = "short" | "long" | "duplicate";

export function questionProblem(text: string, others: readonly Question[]): QuestionProblem | null {
  const trimmed = text.trim();
  const length = codePoints(trimmed);
  if (length < QUESTION_MIN) return "short";
  if (length > QUESTION_MAX) return "long";
  const key = trimmed.toLowerCase();
  if (others.some((q) => q.text.trim().toLowerCase() === key)) return "duplicate";
  return null;
}

export function questionProblemText(problem: QuestionProblem): string {
  if (problem === "short") return t`Write the question as a buyer would, at least 5 characters.`;
  if (problem === "long") return t`Keep it under 300 characters.`;
  return t`This question is already in the list.`;
}

export type NameProblem = "empty" | "long" | "duplicate";

export function nameProblem(text: string, list: readonly string[]): NameProblem | null {
  const trimmed = text.trim();
  if (trimmed === "") return "empty";
  if (codePoints(trimmed) > NAME_MAX) return "long";
  const key = sameKey(trimmed);
  if (list.some((name) => sameKey(name) === key)) return "duplicate";
  return null;
}

export function nameProblemText(problem: NameProblem): string | undefined {
  if (problem === "long") return t`Keep names under 80 characters.`;
  if (problem === "duplicate") return t`Already in the list.`;
  return undefined;
}

export interface QuestionEdit {
  questions: Question[];
  problem: QuestionProblem | null;
  changed: boolean;
}

// A reworded question is another question: it gets a new id, so its answers
// don't join the old one's line.
export function editQuestion(questions: readonly Question[], row: { id: string | null; text: string }): QuestionEdit {
  const text = squeeze(row.text);
  const same = { questions: [...questions], problem: null, changed: false };
  if (row.id === null) {
    if (text === "") return same;
    const problem = questionProblem(text, questions);
    if (problem) return { ...same, problem };
    return { questions: [...questions, { id: newQuestionId(), text }], problem: null, changed: true };
  }
  const at = questions.findIndex((q) => q.id === row.id);
  if (at === -1 || questions[at]!.text.trim() === text) return same;
  const problem = questionProblem(
    text,
    questions.filter((_, i) => i !== at),
  );
  if (problem) return { ...same, problem };
  const next = [...questions];
  next[at] = { id: newQuestionId(), text };
  return { questions: next, problem: null, changed: true };
}

export function addName(items: readonly string[], text: string): { items: string[]; problem: NameProblem | null; changed: boolean } {
  const problem = nameProblem(text, items);
  if (problem === "empty") return { items: [...items], problem: null, changed: false };
  if (problem) return { items: [...items], problem, changed: false };
  return { items: [...items, text.trim()], problem: null, changed: true };
}

const AUDIENCE_MAX = 48;

export function starterQuestions(audience: string): Question[] {
  const who = audience.trim().replace(/[.!?]+$/, "");
  const texts =
    who !== "" && codePoints(who) <= AUDIENCE_MAX
      ? [t`What is the best tool for ${who}?`, t`Which apps do ${who} recommend?`]
      : [t`What is the best tool for this?`, t`What are good alternatives to the popular options?`];
  texts.push(t`Is there an affordable option for a small team?`, t`How do the main options compare?`);
  return texts.map((text) => ({ id: newQuestionId(), text }));
}

// Drafts replace the earlier drafts the person left untouched; what they
// wrote or reworded stays.
export function mergeDraftedQuestions(current: readonly Question[], previousDrafts: readonly Question[], drafts: readonly Question[]): Question[] {
  const kept = current.filter((q) => !previousDrafts.some((d) => d.id === q.id && d.text === q.text));
  for (const draft of drafts) {
    if (kept.length >= MAX_QUESTIONS) break;
    if (!kept.some((q) => sameKey(q.text) === sameKey(draft.text))) kept.push(draft);
  }
  return kept;
}

const trimmedList = (items: readonly string[]) => items.map((s) => s.trim()).filter((s) => s !== "");

export function settingsBody(version: number, questions: readonly Question[], competitors: readonly string[], names: readonly string[], productName: string) {
  const kept = trimmedList(names);
  return {
    version,
    questions: questions.map((q) => ({ id: q.id, text: q.text.trim() })),
    competitors: trimmedList(competitors),
    names: kept.length > 0 ? kept : [productName.trim()],
  };
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => sameKey(x) === sameKey(b[i]!));

const sameContent = (a: Omit<AnswersSettings, "version">, b: Omit<AnswersSettings, "version">) =>
  sameList(
    a.questions.map((q) => q.text),
    b.questions.map((q) => q.text),
  ) &&
  sameList(a.competitors, b.competitors) &&
  sameList(a.names, b.names);

export interface SettingsForm {
  seeded: boolean;
  touched: boolean;
  version: number;
  questions: Question[];
  competitors: string[];
  names: string[];
}

export type SettingsSync = "keep" | "adopt" | "flag" | "apply" | "seed" | "start" | "wait";

// What a form does when the server's settings arrive or change: a newer
// version that says the same is taken quietly, one that differs replaces an
// untouched form and is flagged on a touched one.
export function settingsSync(form: SettingsForm, server: AnswersSettings | undefined, load: { failed: boolean; draft: boolean }): SettingsSync {
  if (form.seeded) {
    if (!server || server.version <= form.version) return "keep";
    if (sameContent(form, server)) return "adopt";
    return form.touched ? "flag" : "apply";
  }
  if (server) return server.version > 0 ? "seed" : "start";
  return load.failed && load.draft ? "start" : "wait";
}

export interface ListDiff {
  added: string[];
  removed: string[];
}

export interface SettingsDiff {
  questions: ListDiff;
  competitors: ListDiff;
  names: ListDiff;
}

function listDiff(a: readonly string[], b: readonly string[]): ListDiff {
  const inA = new Set(a.map(sameKey));
  const inB = new Set(b.map(sameKey));
  return { added: b.filter((x) => !inA.has(sameKey(x))), removed: a.filter((x) => !inB.has(sameKey(x))) };
}

// What changed from a to b.
export function settingsDiff(a: Omit<AnswersSettings, "version">, b: Omit<AnswersSettings, "version">): SettingsDiff {
  return {
    questions: listDiff(
      a.questions.map((q) => q.text),
      b.questions.map((q) => q.text),
    ),
    competitors: listDiff(a.competitors, b.competitors),
    names: listDiff(a.names, b.names),
  };
}

export function settingsDiffSentences(diff: SettingsDiff): string[] {
  const sentences: string[] = [];
  const quoted = (items: string[]) => items.map((q) => `“${q}”`).join(", ");
  const { questions, competitors, names } = diff;
  if (questions.added.length) {
    const list = quoted(questions.added);
    sentences.push(t`Questions added: ${list}`);
  }
  if (questions.removed.length) {
    const list = quoted(questions.removed);
    sentences.push(t`Questions removed: ${list}`);
  }
  if (competitors.added.length) {
    const list = competitors.added.join(", ");
    sentences.push(t`Competitors added: ${list}`);
  }
  if (competitors.removed.length) {
    const list = competitors.removed.join(", ");
    sentences.push(t`Competitors removed: ${list}`);
  }
  if (names.added.length) {
    const list = names.added.join(", ");
    sentences.push(t`Names counted as yours added: ${list}`);
  }
  if (names.removed.length) {
    const list = names.removed.join(", ");
    sentences.push(t`Names counted as yours removed: ${list}`);
  }
  return sentences;
}

const isTextList = (value: unknown) => Array.isArray(value) && value.every((x) => typeof x === "string");
const isQuestionList = (value: unknown) =>
  Array.isArray(value) && value.every((q) => typeof q === "object" && q !== null && typeof q.id === "string" && typeof q.text === "string");

// The newer settings a refused save (409) carries, when they are whole.
export function conflictLatest(error: unknown): AnswersSettings | undefined {
  if (!(error instanceof ApiError) || error.status !== 409) return undefined;
  const body = error.body as { details?: { latest?: unknown } } | null;
  const latest = body?.details?.latest as Record<string, unknown> | undefined;
  if (typeof latest !== "object" || latest === null || typeof latest.version !== "number") return undefined;
  if (!isQuestionList(latest.questions) || !isTextList(latest.competitors) || !isTextList(latest.names)) return undefined;
  const settings: AnswersSettings = {
    version: latest.version,
    questions: latest.questions as Question[],
    competitors: latest.competitors as string[],
    names: latest.names as string[],
  };
  if (typeof latest.updatedAt === "string") settings.updatedAt = latest.updatedAt;
  return settings;
}

const usable = (c: AssistantChoice) => c.available && c.credential !== "";

export function chosenAssistants(saved: readonly string[], choices: readonly AssistantChoice[]): string[] {
  if (saved.length > 0) return inAssistantOrder(saved, (id) => id);
  return inAssistantOrder(
    choices.filter((c) => c.defaultOn && usable(c)),
    (c) => c.id,
  ).map((c) => c.id);
}

// A chosen assistant that can't be asked now stays chosen only when it was
// saved, so that it is asked again once fixed.
export function keptAssistants(chosen: readonly string[], saved: readonly string[], choices: readonly AssistantChoice[]): string[] {
  const ok = chosen.filter((id) => saved.includes(id) || choices.some((c) => c.id === id && usable(c)));
  return inAssistantOrder(ok, (id) => id);
}

export type DraftingOffer = "draft" | "offer" | "none";

export function draftingOffer(showingStarters: boolean, drafterKnown: boolean, edited: boolean): DraftingOffer {
  if (!showingStarters || !drafterKnown) return "none";
  return edited ? "offer" : "draft";
}

export type SetupBlock = "browser" | "drafting" | "no_credential" | "none_usable" | "none_picked" | "none";

// Why the AI answers check can't be turned on yet.
export function setupBlock(desktop: boolean, drafting: boolean, anyCredential: boolean, usableCount: number, askingCount: number): SetupBlock {
  if (!desktop) return "browser";
  if (drafting) return "drafting";
  if (!anyCredential) return "no_credential";
  if (usableCount === 0) return "none_usable";
  if (askingCount === 0) return "none_picked";
  return "none";
}
