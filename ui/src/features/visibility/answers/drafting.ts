// Drafting the first buyer questions from the project's brand context with
// one of the person's assistants. What the assistant answers is cleaned and
// held to the same rules as questions the person types; an answer that
// arrives after a newer draft started (or the person skipped drafting) is
// dropped, so it never overwrites what the person sees now.
import { t } from "@lingui/core/macro";
import { visibilityCommands, visibilityErrorCode, type AssistantChoice } from "../../../api/visibility";
import { credentialLabel } from "../answers-breakdown";
import { MAX_COMPETITORS, MAX_QUESTIONS, nameProblem, newQuestionId, questionProblem, type Question } from "../answers-settings";

export const cleanDraftText = (text: unknown) => (typeof text === "string" ? text.trim().replace(/\s+/g, " ") : "");

export function keptDraftQuestions(texts: readonly unknown[]): Question[] {
  const kept: Question[] = [];
  for (const raw of texts) {
    if (kept.length >= MAX_QUESTIONS) break;
    const text = cleanDraftText(raw);
    if (questionProblem(text, kept) === null) kept.push({ id: newQuestionId(), text });
  }
  return kept;
}

export function keptDraftCompetitors(texts: readonly unknown[], productName: string): string[] {
  const product = productName.trim().toLowerCase();
  const kept: string[] = [];
  for (const raw of texts) {
    if (kept.length >= MAX_COMPETITORS) break;
    const name = cleanDraftText(raw);
    if (nameProblem(name, kept) === null && name.toLowerCase() !== product) kept.push(name);
  }
  return kept;
}

export interface DraftBrand {
  name: string;
  website?: string;
  audience?: string;
  description?: string;
  voice?: string;
}

// Absent values are left out rather than sent empty.
export function draftBrandBody(brand: DraftBrand): Record<string, string> {
  const body: Record<string, string> = {};
  for (const [key, value] of Object.entries(brand)) if (typeof value === "string" && value.trim() !== "") body[key] = value;
  return body;
}

export type DraftOutcome = { kind: "drafted"; questions: Question[]; competitors: string[] } | { kind: "failed"; why: string } | { kind: "dropped" };

const reasonOf = (error: unknown): string | undefined => {
  const details = typeof error === "object" && error !== null ? (error as { details?: unknown }).details : undefined;
  const reason = typeof details === "object" && details !== null ? (details as { reason?: unknown }).reason : undefined;
  return typeof reason === "string" ? reason : visibilityErrorCode(error);
};

export function draftFailureText(error: unknown, assistant: Pick<AssistantChoice, "name" | "credential">): string {
  const name = assistant.name;
  const credential = assistant.credential ? credentialLabel(assistant.credential) : name;
  switch (reasonOf(error)) {
    case "timeout":
      return t`${name} didn’t answer in time.`;
    case "key_rejected":
      return t`The ${credential} was rejected.`;
    case "signed_out":
      return t`Your ${credential} expired.`;
    case "limit_reached":
      return t`${name} reached its usage limit.`;
    case "unreachable":
      return t`${name} couldn’t be reached.`;
    case "no_provider":
      return t`No AI provider for ${name} is set up on this computer.`;
    case "no_sidecar":
      return t`The pellora agent isn’t available in this build.`;
    default:
      return t`${name} answered with an error.`;
  }
}

// One drafting at a time per editor: starting another, or skipping, moves
// the generation on and the older answer is dropped when it arrives.
export class Drafter {
  private generation = 0;

  cancel(): void {
    this.generation++;
  }

  async draft(projectId: string, brand: DraftBrand, assistant: Pick<AssistantChoice, "id" | "name" | "credential">): Promise<DraftOutcome> {
    const at = ++this.generation;
    let outcome: DraftOutcome;
    try {
      const answer = await visibilityCommands.draft(projectId, draftBrandBody(brand), assistant.id);
      const questions = keptDraftQuestions((answer.questions ?? []).map((q) => (typeof q === "string" ? q : q?.text)));
      const competitors = keptDraftCompetitors(Array.isArray(answer.competitors) ? answer.competitors : [], brand.name);
      outcome = questions.length === 0 ? { kind: "failed", why: draftFailureText({ code: "draft_failed" }, assistant) } : { kind: "drafted", questions, competitors };
    } catch (error) {
      outcome = { kind: "failed", why: draftFailureText(error, assistant) };
    }
    return at === this.generation ? outcome : { kind: "dropped" };
  }
}
