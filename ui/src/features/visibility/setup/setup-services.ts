// What both setup sheets ("Set up Visibility" and "Set up AI answers") do
// against the backend, the automations store and the shell. The automations
// already linked are read when a flow asks for them, so a sheet left open
// while another window linked one still refuses to make a second.
import type { WorkspaceRecord } from "../../../app/RequestContext";
import type { ApiOptions } from "../../../api/client";
import { visibilityCommands } from "../../../api/visibility";
import { runNow as startAutomation } from "../../automations/scheduler";
import { automationStore } from "../../automations/store";
import { readProjectRecord, type ProjectRecord } from "../../projects/records";
import { readSavedAnswersSettings, type AnswersSettings } from "../answers-settings";
import { setCachedAnswersSettings } from "../stores";
import { visibilityStateOf } from "../stores/visibility-state";
import type { SetupServices } from "../setup-flows";

export interface SetupServiceContext {
  request: <T = unknown>(path: string, options?: ApiOptions) => Promise<T>;
  remember: (record: WorkspaceRecord) => void;
  project: ProjectRecord;
  userId: string;
}

const linkedAutomation = (userId: string, id: string | null | undefined) =>
  id ? automationStore.snapshot(userId).automations.find((a) => a.id === id) : undefined;

export function setupServices({ request, remember, project, userId }: SetupServiceContext): SetupServices {
  return {
    get linked() {
      return linkedAutomation(userId, visibilityStateOf(project.id).state?.config?.automationId);
    },
    get linkedAnswers() {
      return linkedAutomation(userId, visibilityStateOf(project.id).state?.config?.answersAutomationId);
    },
    saveWebsite: async (site) => {
      const saved = await request(`/projects/${encodeURIComponent(project.id)}`, {
        method: "PUT",
        body: JSON.stringify({ name: project.name, description: project.description, audience: project.audience, voice: project.voice, website: site, version: project.version }),
        read: readProjectRecord,
      });
      remember(saved as unknown as WorkspaceRecord);
    },
    saveSettings: async (body) => {
      const saved = await request<AnswersSettings>(`/projects/${encodeURIComponent(project.id)}/visibility/answers/settings`, { method: "PUT", body: JSON.stringify(body), read: readSavedAnswersSettings });
      setCachedAnswersSettings(project.id, saved);
      return saved;
    },
    createAutomation: (draft) => automationStore.create(userId, draft),
    removeAutomation: (id) => automationStore.remove(userId, id),
    answersSet: visibilityCommands.answersSet,
    configSet: visibilityCommands.configSet,
    // A run the scheduler refused counts as a failed first run.
    runNow: async (id) => {
      const run = await startAutomation(id);
      if (run?.outcome === "failed") throw run;
      return run;
    },
  };
}
