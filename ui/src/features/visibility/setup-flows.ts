// Turning the weekly site audit and AI answers check on: each step either
// succeeds or ends the flow, and what earlier steps made is taken back, so a
// failed setup leaves no automation half linked.
import { ApiError } from "../../api/client";
import type { Automation, AutomationAgent, AutomationProject } from "../automations/records";
import type { Schedule } from "../automations/schedule";
import type { AnswersSettings } from "./answers-settings";

import { ANSWERS_AUTOMATION_NAME, AUDIT_AUTOMATION_NAME } from "../automations/texts";

const MONDAY = 1;
export const AUDIT_SCHEDULE: Schedule = { kind: "weekly", day: MONDAY, hour: 9, minute: 0 };
export const ANSWERS_SCHEDULE: Schedule = { kind: "weekly", day: MONDAY, hour: 9, minute: 30 };
const GRACE_MINUTES = 720;

// The agents read these, so they stay in English whatever the interface's language.
export function answersPrompt(projectId: string): string {
  return [
    `Run the pellora AI answers check of this project with the bundled skill ai-answers (project ${projectId}).`,
    "Ask the person’s saved buyer questions once with `pellora visibility ask --out <folder>`: the app puts each question to the assistants the person ticked, through their own AI providers, keeps the result and records who named the product.",
    "For every question an assistant didn’t name the product in, write one next step grounded in what the answers cited.",
    "Save the check with `pellora visibility save --kind ai_answers --answers <folder>/answers.json --next-steps <file>`: the app saves the answers it kept; only the next steps are yours.",
    "Don’t write pages, post or contact anyone. Never change the questions; the person edits them in Visibility.",
  ].join("\n");
}

export function auditPrompt(projectId: string): string {
  return [
    `Run the pellora site audit of this project's website with the bundled skill site-audit (project ${projectId}).`,
    "Start with `pellora visibility context --json`: it names the website to audit, the site folder, if there is one, and the fixes the person declined.",
    "Save the scores, the check results and the findings with `pellora visibility save`.",
    "For what you can fix safely, write proposed changes into this session’s folder with `pellora visibility propose`. Skip fixes the person declined. Never edit the site folder, and never deploy.",
    "Write every finding in plain words: what it is, why it matters, what would change.",
  ].join("\n");
}

export interface AutomationDraft {
  project: AutomationProject;
  name: string;
  prompt: string;
  agent: AutomationAgent;
  sessionMode: "new";
  schedule: Schedule;
  graceMinutes: number;
}

const weekly = (project: AutomationProject, name: string, prompt: string, agent: AutomationAgent, schedule: Schedule): AutomationDraft => ({
  project,
  name,
  prompt,
  agent,
  sessionMode: "new",
  schedule,
  graceMinutes: GRACE_MINUTES,
});

export interface SettingsBody {
  version: number;
  questions: { id: string; text: string }[];
  competitors: string[];
  names: string[];
}

export interface SetupServices {
  // The automations already linked to the project, found through its
  // visibility settings and the automations store.
  linked: Automation | undefined;
  linkedAnswers: Automation | undefined;
  saveWebsite: (website: string) => Promise<unknown>;
  saveSettings: (body: SettingsBody) => Promise<AnswersSettings>;
  createAutomation: (draft: AutomationDraft) => Promise<Automation>;
  removeAutomation: (id: string) => Promise<unknown>;
  answersSet: (projectId: string, automationId: string | null, assistants: string[]) => Promise<unknown>;
  configSet: (projectId: string, automationId: string | null, siteFolder: string | null) => Promise<unknown>;
  runNow: (automationId: string) => Promise<unknown>;
}

export type SetupStep = "linked" | "website" | "settings" | "automation" | "config";

export interface SetupFailure {
  ok: false;
  step: SetupStep;
  error: unknown;
  // The backend refused the save as stale (409): the person compares versions.
  conflict: boolean;
}

const failure = (step: SetupStep, error: unknown): SetupFailure => ({ ok: false, step, error, conflict: error instanceof ApiError && error.status === 409 });

// Taking back is best effort: the step's own failure is what the person sees.
const quietly = async (work: () => Promise<unknown>) => {
  try {
    await work();
  } catch {
    // ignored on purpose
  }
};

// A run that doesn't start fails nothing: the automation stays set up.
async function startRun(services: SetupServices, automation: Automation): Promise<{ error: unknown } | undefined> {
  try {
    await services.runNow(automation.id);
    return undefined;
  } catch (error) {
    return { error };
  }
}

export interface SetupProject {
  id: string;
  name: string;
  website: string;
}

const projectRef = (project: SetupProject): AutomationProject => ({ id: project.id, name: project.name });

export interface AnswersSetup {
  project: SetupProject;
  settings: SettingsBody;
  assistants: string[];
  agent: AutomationAgent;
  name: string;
  prompt: string;
  runNow: boolean;
}

export type AnswersSetupResult = { ok: true; automation: Automation; settings: AnswersSettings; runError?: unknown } | SetupFailure;

export async function setUpAnswers(services: SetupServices, setup: AnswersSetup): Promise<AnswersSetupResult> {
  if (services.linkedAnswers) return { ok: false, step: "linked", error: services.linkedAnswers, conflict: false };
  let settings: AnswersSettings;
  try {
    settings = await services.saveSettings(setup.settings);
  } catch (error) {
    return failure("settings", error);
  }
  let automation: Automation;
  try {
    automation = await services.createAutomation(weekly(projectRef(setup.project), setup.name, setup.prompt, setup.agent, ANSWERS_SCHEDULE));
  } catch (error) {
    return failure("automation", error);
  }
  try {
    await services.answersSet(setup.project.id, automation.id, setup.assistants);
  } catch (error) {
    await quietly(() => services.removeAutomation(automation.id));
    return failure("config", error);
  }
  const result: AnswersSetupResult = { ok: true, automation, settings };
  if (setup.runNow) {
    const failed = await startRun(services, automation);
    if (failed) result.runError = failed.error;
  }
  return result;
}

export interface AuditSetup {
  project: SetupProject;
  website: string;
  siteFolder: string | null;
  agent: AutomationAgent;
  runNow: boolean;
  answers?: { settings: SettingsBody; assistants: string[]; runNow: boolean };
}

export type AuditSetupResult =
  | { ok: true; audit: Automation; answers?: Automation; settings?: AnswersSettings; runErrors: { audit?: unknown; answers?: unknown } }
  | SetupFailure;

export async function setUpAudit(services: SetupServices, setup: AuditSetup): Promise<AuditSetupResult> {
  const { project, answers } = setup;
  if (services.linked) return { ok: false, step: "linked", error: services.linked, conflict: false };
  if (answers && services.linkedAnswers) return { ok: false, step: "linked", error: services.linkedAnswers, conflict: false };
  if (project.website.trim() === "") {
    try {
      await services.saveWebsite(setup.website);
    } catch (error) {
      return failure("website", error);
    }
  }
  let settings: AnswersSettings | undefined;
  if (answers) {
    try {
      settings = await services.saveSettings(answers.settings);
    } catch (error) {
      return failure("settings", error);
    }
  }

  let audit: Automation;
  let answersAutomation: Automation | undefined;
  try {
    audit = await services.createAutomation(weekly(projectRef(project), AUDIT_AUTOMATION_NAME, auditPrompt(project.id), setup.agent, AUDIT_SCHEDULE));
  } catch (error) {
    return failure("automation", error);
  }
  if (answers) {
    try {
      answersAutomation = await services.createAutomation(weekly(projectRef(project), ANSWERS_AUTOMATION_NAME, answersPrompt(project.id), setup.agent, ANSWERS_SCHEDULE));
    } catch (error) {
      await quietly(() => services.removeAutomation(audit.id));
      return failure("automation", error);
    }
  }

  let answersLinked = false;
  try {
    if (answers && answersAutomation) {
      await services.answersSet(project.id, answersAutomation.id, answers.assistants);
      answersLinked = true;
    }
    await services.configSet(project.id, audit.id, setup.siteFolder);
  } catch (error) {
    if (answersLinked) await quietly(() => services.answersSet(project.id, null, []));
    await quietly(() => services.removeAutomation(audit.id));
    if (answersAutomation) {
      const id = answersAutomation.id;
      await quietly(() => services.removeAutomation(id));
    }
    return failure("config", error);
  }

  const runErrors: { audit?: unknown; answers?: unknown } = {};
  if (setup.runNow) {
    const failed = await startRun(services, audit);
    if (failed) runErrors.audit = failed.error;
  }
  if (answers?.runNow && answersAutomation) {
    const failed = await startRun(services, answersAutomation);
    if (failed) runErrors.answers = failed.error;
  }
  const result: AuditSetupResult = { ok: true, audit, runErrors };
  if (answersAutomation) result.answers = answersAutomation;
  if (settings) result.settings = settings;
  return result;
}

// The chosen assistants stay, so turning the check on again asks the same ones.
export async function turnAnswersOff(services: Pick<SetupServices, "removeAutomation" | "answersSet">, projectId: string, automation: Automation | undefined, assistants: string[]): Promise<void> {
  if (automation) await services.removeAutomation(automation.id);
  await services.answersSet(projectId, null, assistants);
}
