// How an automation changes when the person makes, edits, pauses or resumes
// it. Each answers the new record; none touches the store.
import type { Automation, AutomationAgent, AutomationProject, SessionMode } from "./records";
import type { Schedule } from "./schedule";

export type NewAutomation = {
  project: AutomationProject;
  name: string;
  prompt: string;
  agent: AutomationAgent;
  sessionMode: SessionMode;
  schedule: Schedule;
  graceMinutes: number;
};

export type AutomationPatch = Partial<Omit<Automation, "id" | "createdAt" | "updatedAt">>;

// Slots before the creation are never looked at.
export function newAutomation(id: string, input: NewAutomation, now: number): Automation {
  return {
    id,
    projectId: input.project.id,
    project: input.project,
    name: input.name.trim(),
    prompt: input.prompt.trim(),
    agent: input.agent,
    schedule: input.schedule,
    sessionMode: input.sessionMode,
    reuseSessionId: null,
    graceMinutes: input.graceMinutes,
    paused: false,
    lastSlotAt: now,
    createdAt: now,
    updatedAt: now,
  };
}

export function patched(automation: Automation, patch: AutomationPatch, now: number): Automation {
  const next: Automation = { ...automation, ...patch, updatedAt: now };
  if (patch.name !== undefined) next.name = patch.name.trim();
  if (patch.prompt !== undefined) next.prompt = patch.prompt.trim();
  if (patch.project !== undefined) next.projectId = patch.project.id;
  // A new schedule starts from now: a slot that passed before the change was
  // never this schedule's to run.
  const scheduleChanged = patch.schedule !== undefined && JSON.stringify(patch.schedule) !== JSON.stringify(automation.schedule);
  if (scheduleChanged && patch.lastSlotAt === undefined) next.lastSlotAt = Math.max(automation.lastSlotAt, now);
  // The kept session belongs to one mode and one project.
  if (next.sessionMode !== automation.sessionMode || next.projectId !== automation.projectId) next.reuseSessionId = patch.reuseSessionId ?? null;
  return next;
}

export const paused = (automation: Automation, now: number): Automation => ({ ...automation, paused: true, updatedAt: now });

// Slots that passed while paused are neither run nor recorded.
export const resumed = (automation: Automation, now: number): Automation => ({
  ...automation,
  paused: false,
  lastSlotAt: Math.max(automation.lastSlotAt, now),
  updatedAt: now,
});
