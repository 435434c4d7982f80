// The words that close a setup: which first runs started, or why not.
import { t } from "@lingui/core/macro";
import { commandErrorText } from "../../../app/helpers";
import type { AutomationRun } from "../../automations/records";
import { reasonText } from "../../automations/run-texts";

// A run started when it was created and didn't fail at once.
export interface FirstRun {
  asked: boolean;
  run?: AutomationRun | null;
  error?: unknown;
}

const started = (first: FirstRun) => first.asked && !first.error && !!first.run && first.run.outcome !== "failed";
const why = (first: FirstRun) => (first.error ? commandErrorText(first.error) : first.run && first.run.outcome === "failed" ? reasonText(first.run) : "");

export function setupNotice(answersOn: boolean, audit: FirstRun, answers: FirstRun, when: string): string {
  if (!audit.asked && !(answersOn && answers.asked)) {
    if (answersOn) return when ? t`Visibility turned on · first audit ${when}` : t`Visibility turned on`;
    return when ? t`Weekly audit turned on · first audit ${when}` : t`Weekly audit turned on`;
  }
  const auditWhy = why(audit);
  if (!answersOn) {
    if (started(audit)) return t`Weekly audit turned on · first audit started`;
    return auditWhy ? t`Weekly audit turned on. The first audit didn’t start: ${auditWhy}` : t`Weekly audit turned on. The first audit didn’t start.`;
  }
  const ansWhy = why(answers);
  if (started(audit) && started(answers)) return t`Visibility turned on · first audit and AI answers check started`;
  if (started(audit)) return ansWhy ? t`Visibility turned on. The first AI answers check didn’t start: ${ansWhy}` : t`Visibility turned on. The first AI answers check didn’t start.`;
  if (started(answers))
    return auditWhy
      ? t`Visibility turned on · first AI answers check started. The first audit didn’t start: ${auditWhy}`
      : t`Visibility turned on · first AI answers check started. The first audit didn’t start.`;
  const both = auditWhy || ansWhy;
  return both ? t`Visibility turned on. The first audit and AI answers check didn’t start: ${both}` : t`Visibility turned on. The first audit and AI answers check didn’t start.`;
}

// The website typed into setup, made a full address, or why it can't be one.
export function checkWebsite(typed: string, normalize: (text: string) => { value: string } | { error: string }): { value: string } | { error: string } {
  if (typed.trim() === "") return { error: t`Enter your website, such as example.com.` };
  const normal = normalize(typed);
  if ("error" in normal) return normal;
  try {
    const url = new URL(normal.value);
    if ((url.protocol === "http:" || url.protocol === "https:") && url.hostname.includes(".")) return normal;
  } catch {
    // falls through to the same message
  }
  return { error: t`Enter a web address such as example.com.` };
}
