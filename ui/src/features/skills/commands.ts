// The skill and proposal commands of the native shell, as the screens call
// them. Every change drops the cached configuration of what it touched.
import { invoke } from "../../api/ipc";
import { commandErrorText } from "../../app/helpers";
import { ConfigCache } from "./config-cache";
import type {
  ExportAnswer,
  ExportPreview,
  ImportApplied,
  ImportReview,
  Origin,
  PickAnswer,
  ProposalReview,
  Refusal,
  Scope,
  SkillFiles,
  SkillsConfig,
} from "./types";

export const configCache = new ConfigCache<SkillsConfig>((userId, projectId) => invoke<SkillsConfig>("skills_config", { userId, projectId }));

// What is written to the personal scope shows in every project.
async function changing<T>(projectId: string, scope: Scope, answer: Promise<T>): Promise<T> {
  try {
    return await answer;
  } finally {
    if (scope === "personal") configCache.changedAll();
    else configCache.changed(projectId);
  }
}

// A proposal belongs to the session's project, which the review screens may
// not know: every project's screens read again.
async function changingAny<T>(answer: Promise<T>): Promise<T> {
  try {
    return await answer;
  } finally {
    configCache.changedAll();
  }
}

export const SkillsCommands = {
  skill: (projectId: string, origin: Origin, name: string) => invoke<SkillFiles>("skills_skill", { projectId, origin, name }),
  setOff: (projectId: string, name: string, off: boolean) => changing(projectId, "project", invoke<unknown>("skills_set_off", { projectId, name, off })),
  create: (projectId: string, scope: Scope, name: string, description: string) =>
    changing(projectId, scope, invoke<{ file: string; dir: string }>("skills_create", { projectId, scope, name, description })),
  saveInstructions: (projectId: string, scope: Scope, text: string, base: string | null) =>
    changing(projectId, scope, invoke<{ text: string; chars: number }>("skills_instructions_save", { projectId, scope, text, base })),
  openFolder: (projectId: string, scope: Scope | "shared", name: string | null) => invoke<null>("skills_open_folder", { projectId, scope, name }),
  review: (userId: string, sessionId: string, viewId: string, scope: Scope) => invoke<ProposalReview>("skill_proposal_review", { userId, sessionId, viewId, scope }),
  install: (userId: string, sessionId: string, viewId: string, scope: Scope, digest: string) =>
    changingAny(invoke<{ name: string; scope: Scope; installedAt: number; dir: string }>("skill_proposal_install", { userId, sessionId, viewId, scope, digest })),
  decline: (userId: string, sessionId: string, viewId: string) => changingAny(invoke<{ declinedAt: number }>("skill_proposal_decline", { userId, sessionId, viewId })),
  exportPreview: (projectId: string, scope: Scope) => invoke<ExportPreview>("skills_export_preview", { projectId, scope }),
  export: (projectId: string, scope: Scope, fileName: string, includeShared: boolean) =>
    invoke<ExportAnswer | null>("skills_export", { projectId, scope, fileName, includeShared }),
  importPick: () => invoke<PickAnswer | null>("skills_import_pick"),
  importReview: (token: string, projectId: string, scope: Scope) => invoke<ImportReview>("skills_import_review", { token, projectId, scope }),
  importApply: (token: string, projectId: string, scope: Scope) =>
    changing(projectId, scope, invoke<ImportApplied>("skills_import_apply", { token, projectId, scope })),
};

// Asks for a zip in the open dialog: a checked pick, or why it was refused;
// a cancelled dialog calls nothing.
export function pickZip(
  accepted: (pick: { token: string; fileName: string }) => void,
  refused: (answer: { fileName: string; refusals: Refusal[] }) => void,
  failed: (text: string) => void,
) {
  SkillsCommands.importPick().then(
    (answer) => {
      if (answer === null) return;
      if ("token" in answer) accepted(answer);
      else refused(answer);
    },
    (reason: unknown) => failed(commandErrorText(reason)),
  );
}

// The code of a failed command, when it carries one.
export function errorCode(error: unknown): string | null {
  if (typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string") return (error as { code: string }).code;
  return null;
}
