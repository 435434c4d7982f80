// Where the weekly AI answers check stands, what the section shows for it,
// and why an ask can't start now.
import { t } from "@lingui/core/macro";
import type { AskBounds, AskProgress, AssistantChoice, VisibilityConfig } from "../../api/visibility";
import type { Automation, AutomationRun } from "../automations/records";
import type { AnswersSettings } from "./answers-settings";
import { inAssistantOrder } from "./assistants";
import type { CheckSummaryItem } from "./trend";

export type AnswersStatus = "running" | "off" | "unknown" | "elsewhere" | "setup" | "deleted" | "paused" | "failed" | "missed" | "skipped" | "no_result" | "pending" | "done";

// A run or ask saved its check when one of its session was audited from ten
// minutes before it started on (clocks of two computers may differ a little).
const RESULT_SLACK_MS = 10 * 60_000;

const savedSince = (checks: readonly CheckSummaryItem[] | undefined, sessionId: string | null | undefined, since: number) =>
  !!sessionId && !!checks?.some((c) => c.sessionId === sessionId && Date.parse(c.auditedAt) >= since - RESULT_SLACK_MS);

export interface AnswersStatusInput {
  config: VisibilityConfig | null | undefined;
  automation: Automation | undefined;
  // The answers automation's runs, newest first.
  runs: readonly AutomationRun[];
  // Undefined while the checks aren't known.
  checks: readonly CheckSummaryItem[] | undefined;
  settings: AnswersSettings | undefined;
  asking: AskProgress | null | undefined;
  automationsUnreadable: boolean;
}

export function answersStatus({ config, automation, runs, checks, settings, asking, automationsUnreadable }: AnswersStatusInput): AnswersStatus {
  if (asking?.state === "running" && !savedSince(checks, asking.sessionId, asking.startedAt)) return "running";
  if (!config?.answersAutomationId) {
    if (config && config.assistants.length > 0) return "off";
    if (checks === undefined && settings === undefined) return "unknown";
    if ((checks?.length ?? 0) > 0 || (settings?.version ?? 0) > 0) return "elsewhere";
    return "setup";
  }
  if (!automation) return automationsUnreadable ? "unknown" : "deleted";
  const run = runs[0];
  if (run && (run.outcome === "running" || run.outcome === "needs_you") && !savedSince(checks, run.sessionId, run.startedAt ?? run.createdAt)) return "running";
  if (automation.paused) return "paused";
  if (run?.outcome === "failed") return "failed";
  if (run?.outcome === "skipped") return run.reason?.code === "missed" ? "missed" : "skipped";
  if (run && (run.outcome === "done" || run.outcome === "stopped") && checks !== undefined && !savedSince(checks, run.sessionId, run.startedAt ?? run.createdAt)) {
    return "no_result";
  }
  return checks !== undefined && checks.length === 0 ? "pending" : "done";
}

// Whether the check running now asks the saved questions: its ask reads
// them as it begins, so questions saved before the check started are asked
// now rather than at the next slot.
export function askedByRunningCheck(status: AnswersStatus, asking: AskProgress | null | undefined, run: AutomationRun | undefined, settings: AnswersSettings | undefined): boolean {
  if (status !== "running" || !settings?.updatedAt) return false;
  const since = asking?.state === "running" ? asking.startedAt : run && (run.startedAt ?? run.createdAt);
  return since !== undefined && Date.parse(settings.updatedAt) <= since;
}

export type AskRefusal =
  | { kind: "damaged"; nextAt: number | null }
  | { kind: "day"; nextAt: number | null; limit: number }
  | { kind: "session"; nextAt: number | null; limit: number }
  | { kind: "no_website" }
  | { kind: "no_assistant" };

const canBeAsked = (c: AssistantChoice) => c.available && c.credential !== "";

// The first reason, in this order, that an ask would be refused.
export function askRefusal(
  bounds: AskBounds | null | undefined,
  automation: Pick<Automation, "sessionMode" | "reuseSessionId"> | undefined,
  website: string,
  chosen: readonly string[],
  choices: readonly AssistantChoice[] | undefined,
): AskRefusal | null {
  if (bounds?.damaged) return { kind: "damaged", nextAt: bounds.nextAt };
  if (bounds && bounds.left <= 0) return { kind: "day", nextAt: bounds.nextAt, limit: bounds.perDay };
  if (bounds && automation?.sessionMode === "reuse" && automation.reuseSessionId) {
    const session = bounds.sessions.find((s) => s.sessionId === automation.reuseSessionId);
    if (session && session.left <= 0) return { kind: "session", nextAt: session.nextAt, limit: bounds.perSession };
  }
  if (website.trim() === "") return { kind: "no_website" };
  if (chosen.length === 0 || (choices !== undefined && !choices.some((c) => chosen.includes(c.id) && canBeAsked(c)))) return { kind: "no_assistant" };
  return null;
}

export function askRefusalText(refusal: AskRefusal, whenText: (time: number) => string, product: string): string {
  switch (refusal.kind) {
    case "day": {
      const limit = refusal.limit;
      if (refusal.nextAt === null) return t`Asked ${limit} times in the last 24 hours, the most allowed. You can ask again later.`;
      const when = whenText(refusal.nextAt);
      return t`Asked ${limit} times in the last 24 hours, the most allowed. You can ask again at ${when}.`;
    }
    case "damaged": {
      const when = refusal.nextAt === null ? "–" : whenText(refusal.nextAt);
      return t`This computer’s record of recent asks couldn’t be read, so today counts as full. You can ask again at ${when}.`;
    }
    case "session": {
      const limit = refusal.limit;
      const when = refusal.nextAt === null ? "–" : whenText(refusal.nextAt);
      return t`The weekly check’s session has asked ${limit} times in 7 days, the most allowed. It can ask again at ${when}; a new session can ask now.`;
    }
    case "no_assistant":
      return t`None of the assistants to ask can be asked on this computer. Fix them in AI providers, or choose others in Answers settings.`;
    case "no_website":
      return t`Add ${product}’s website to the project first: answers are checked for it.`;
  }
}

export type AnswersNotice = "browser" | "missed" | "skipped" | "failed" | "no_result" | "paused" | "deleted" | "off" | "elsewhere" | "unreadable" | "none_asked" | "not_asked" | "limited";

export interface SectionAssistant {
  id: string;
  state: string;
}

export interface AnswersSectionInput extends AnswersStatusInput {
  desktop: boolean;
  // The local visibility settings have been read.
  configLoaded: boolean;
  checksFailed: boolean;
  // The newest check in full, when loaded, with its assistants' states.
  newestFull: { id: string; answers: { assistants: SectionAssistant[] } } | undefined;
  refusal: AskRefusal | null;
}

export interface AnswersSectionModel {
  phase: "loading" | "intro" | "section";
  status: AnswersStatus;
  run: AutomationRun | undefined;
  notices: AnswersNotice[];
  empty: "running" | "pending" | null;
  askPrimary: boolean;
  askBlocked: "browser" | "running" | "refused" | "unreadable" | "off" | null;
  askInNotice: boolean;
  notAsked: string[];
  limited: string[];
}

const STATUS_NOTICES: readonly AnswersStatus[] = ["missed", "skipped", "failed", "no_result", "paused", "deleted", "off", "elsewhere"];
const ASK_NOTICES: readonly AnswersNotice[] = ["missed", "failed", "no_result", "paused", "deleted", "off", "skipped"];

export function answersSectionModel(input: AnswersSectionInput): AnswersSectionModel {
  const { desktop, configLoaded, checks, checksFailed, config, settings, asking, newestFull, automation, refusal } = input;
  const status = answersStatus(input);
  const newest = checks?.[0];
  const noChecks = checks !== undefined && checks.length === 0;
  const running = status === "running" || asking?.state === "running";

  let phase: AnswersSectionModel["phase"] = "section";
  if (desktop && !configLoaded) phase = "loading";
  else if (status === "setup" || (!config?.answersAutomationId && noChecks && (settings?.version ?? 0) === 0 && !running)) phase = "intro";
  else if (checks === undefined && !checksFailed) phase = "loading";

  const full = newestFull && newest && newestFull.id === newest.id ? newestFull.answers.assistants : [];
  const withState = (state: string) =>
    inAssistantOrder(
      full.filter((a) => a.state === state),
      (a) => a.id,
    ).map((a) => a.id);
  const notAsked = withState("skipped");
  const limited = withState("limited");

  const notices: AnswersNotice[] = [];
  if (!desktop) notices.push("browser");
  else if (phase === "section") {
    if (STATUS_NOTICES.includes(status)) notices.push(status as AnswersNotice);
    if (status === "unknown" && config?.answersAutomationId) notices.push("unreadable");
    if (!running && newest) {
      if (!newest.summary.assistants.some((a) => a.state === "asked")) notices.push("none_asked");
      else {
        if (notAsked.length > 0) notices.push("not_asked");
        if (limited.length > 0) notices.push("limited");
      }
    }
  }

  let askBlocked: AnswersSectionModel["askBlocked"] = null;
  if (!desktop) askBlocked = "browser";
  else if (running) askBlocked = "running";
  else if (automation) askBlocked = refusal ? "refused" : null;
  // Without the automation an ask can't start: it is either unreadable or gone.
  else askBlocked = input.automationsUnreadable && config?.answersAutomationId ? "unreadable" : "off";

  return {
    phase,
    status,
    run: input.runs[0],
    notices,
    empty: noChecks ? (status === "running" ? "running" : "pending") : null,
    askPrimary: noChecks,
    askBlocked,
    askInNotice: notices.some((n) => ASK_NOTICES.includes(n)),
    notAsked,
    limited,
  };
}
