// What the automation screens show: the list's two groups, the runs that
// pass the filters, and the editor's form with its checks on save.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { Availability } from "./agents";
import type { Automation, AutomationAgent, AutomationRun, RunOutcome, SessionMode } from "./records";
import { agentName } from "./run-texts";
import { nextRun, nextSlot, type Schedule } from "./schedule";
import { twoDigits } from "./texts";

export const RUNS_PAGE = 25;
export const GRACE_CHOICES = [15, 60, 360, 720, 1440];
export const NAME_LIMIT = 120;
export const PROMPT_LIMIT = 8000;

const matches = (search: string, ...texts: (string | null)[]) => {
  const wanted = search.trim().toLocaleLowerCase();
  return wanted === "" || texts.some((text) => text?.toLocaleLowerCase().includes(wanted));
};

/** Active automations by next run (none last), then paused ones by name. */
export function listGroups(automations: Automation[], search: string, now: number): { active: Automation[]; paused: Automation[] } {
  const shown = automations.filter((automation) => matches(search, automation.name, automation.prompt));
  const next = (automation: Automation) => nextRun(automation, now) ?? Number.POSITIVE_INFINITY;
  return {
    active: shown.filter((automation) => !automation.paused).sort((a, b) => next(a) - next(b)),
    paused: shown.filter((automation) => automation.paused).sort((a, b) => a.name.localeCompare(b.name)),
  };
}

export type RunFilters = { automationId: string; outcome: RunOutcome | "all"; search: string };
export const NO_FILTERS: RunFilters = { automationId: "all", outcome: "all", search: "" };

export function filterRuns(runs: AutomationRun[], filters: RunFilters): AutomationRun[] {
  return runs.filter(
    (run) =>
      (filters.automationId === "all" || run.automationId === filters.automationId) &&
      (filters.outcome === "all" || run.outcome === filters.outcome) &&
      matches(filters.search, run.name, run.prompt, run.sessionName),
  );
}

export type ScheduleKind = Schedule["kind"];

export type EditorForm = {
  name: string;
  prompt: string;
  agent: AutomationAgent | null;
  sessionMode: SessionMode;
  kind: ScheduleKind;
  hour: number;
  minute: number;
  day: number;
  date: string;
  grace: number;
};

export const localDate = (at: number) => {
  const date = new Date(at);
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
};
const tomorrow = (now: number) => {
  const date = new Date(now);
  return localDate(new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime());
};

/** A new automation's form, or an automation's; fields its schedule lacks take the defaults. */
export function startingForm(automation: Automation | null, now: number, agent: AutomationAgent | null): EditorForm {
  const base: EditorForm = { name: "", prompt: "", agent, sessionMode: "new", kind: "weekdays", hour: 9, minute: 0, day: 1, date: tomorrow(now), grace: 60 };
  if (!automation) return base;
  const schedule = automation.schedule as Partial<{ hour: number; day: number; date: string }> & { kind: ScheduleKind; minute: number };
  return {
    ...base,
    name: automation.name,
    prompt: automation.prompt,
    agent: automation.agent,
    sessionMode: automation.sessionMode,
    kind: schedule.kind,
    minute: schedule.minute,
    hour: schedule.hour ?? base.hour,
    day: schedule.day ?? base.day,
    date: schedule.date ?? base.date,
    grace: automation.graceMinutes,
  };
}

export function formSchedule(form: EditorForm): Schedule {
  const { hour, minute } = form;
  switch (form.kind) {
    case "hourly":
      return { kind: "hourly", minute };
    case "daily":
    case "weekdays":
      return { kind: form.kind, hour, minute };
    case "weekly":
      return { kind: "weekly", day: form.day, hour, minute };
    case "once":
      return { kind: "once", date: form.date, hour, minute };
  }
}

export const sameForm = (a: EditorForm, b: EditorForm) => JSON.stringify(a) === JSON.stringify(b);

export type FormField = "name" | "prompt" | "date" | "agent";

/** The first field that keeps the form from being saved, with its message. */
export function formProblem(form: EditorForm, now: number, agents: Availability): { field: FormField; message: string } | null {
  if (form.name.trim() === "") return { field: "name", message: t`Give the automation a name.` };
  if (form.prompt.trim() === "") return { field: "prompt", message: t`Write the prompt the agent will get.` };
  if (form.kind === "once" && nextSlot(formSchedule(form), now) === null) return { field: "date", message: t`That time has passed. Pick a date and time after now.` };
  if (!form.agent) return { field: "agent", message: t`Pick an agent to run it.` };
  if (!agents.available(form.agent.kind)) {
    const agent = agentName({ agent: form.agent });
    return { field: "agent", message: t`${agent} isn’t on this computer anymore. Pick another agent, or install it and Rescan.` };
  }
  return null;
}
