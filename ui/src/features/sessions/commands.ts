// The one road from the interface to sessions and agents. Creating and
// opening wait for the last close-all, so that nothing opens while sessions
// are still being closed; a successful close, close-all or discard queues the
// agents' sign-in clean-up, one clean-up at a time.
import { invoke } from "../../api/ipc";
import { apiBase } from "../../api/base";
import { projectInfo, type ProjectInfo } from "../../app/helpers";
import { cleanupAgentSignIns } from "../agents-auth/agent-sign-in";
import type { AgentSummary, AttachAnswer, Detection, SessionDetails, SessionList, SessionSnapshot, StartAgent } from "./types";

let lastCloseAll: Promise<void> = Promise.resolve();
let cleanups: Promise<void> = Promise.resolve();

// The close-all under way (or the last one), settled either way.
export function lastCloseAllSettled(): Promise<void> {
  return lastCloseAll;
}

// Queues one run of the agents' sign-in clean-up behind the previous one.
export function queueSignInCleanup(): Promise<void> {
  cleanups = cleanups.then(() => cleanupAgentSignIns()).catch(() => undefined);
  return cleanups;
}

async function thenCleanUp<T>(answer: Promise<T>): Promise<T> {
  const value = await answer;
  void queueSignInCleanup();
  return value;
}

export const SessionCommands = {
  detect: (refresh = false) => invoke<Detection>("sessions_detect", { refresh }),
  list: (userId: string, projectId: string) => invoke<SessionList>("sessions_list", { userId, projectId }),
  async create(userId: string, project: ProjectInfo, name: string): Promise<SessionSnapshot> {
    await lastCloseAll;
    return invoke<SessionSnapshot>("session_create", { userId, project: projectInfo(project), name, apiUrl: apiBase() });
  },
  async open(sessionId: string, userId: string, project: ProjectInfo): Promise<SessionSnapshot> {
    await lastCloseAll;
    return invoke<SessionSnapshot>("session_open", { sessionId, userId, project: projectInfo(project), apiUrl: apiBase() });
  },
  get: (sessionId: string) => invoke<SessionSnapshot>("session_get", { sessionId }),
  close: (sessionId: string) => thenCleanUp(invoke<null>("session_close", { sessionId })),
  closeAll(): Promise<null> {
    const answer = invoke<null>("sessions_close_all", {});
    lastCloseAll = answer.then(
      () => undefined,
      () => undefined,
    );
    return thenCleanUp(answer);
  },
  discard: (sessionId: string, userId: string) => thenCleanUp(invoke<null>("session_discard", { sessionId, userId })),
  details: (sessionId: string, userId: string) => invoke<SessionDetails>("session_details", { sessionId, userId }),
  rename: (sessionId: string, userId: string, name: string) => invoke<unknown>("session_rename", { sessionId, userId, name }),
  dismissResume: (sessionId: string) => invoke<null>("session_dismiss_resume", { sessionId }),
  reveal: (sessionId: string) => invoke<null>("session_reveal", { sessionId }),
  start: (sessionId: string, req: StartAgent) => invoke<AgentSummary>("agent_start", { sessionId, req }),
  write: (sessionId: string, agentId: string, data: string) => invoke<null>("agent_write", { sessionId, agentId, data }),
  resize: (sessionId: string, agentId: string, cols: number, rows: number) => invoke<null>("agent_resize", { sessionId, agentId, cols, rows }),
  stop: (sessionId: string, agentId: string) => invoke<null>("agent_stop", { sessionId, agentId }),
  remove: (sessionId: string, agentId: string) => invoke<null>("agent_remove", { sessionId, agentId }),
  attach: (sessionId: string, agentId: string) => invoke<AttachAnswer>("agent_attach", { sessionId, agentId }),
  answer: (sessionId: string, viewId: string, answers: unknown) => invoke<unknown>("question_answer", { sessionId, viewId, answers }),
  exportView: (sessionId: string, viewId: string, viewport: string) => invoke<ArrayBuffer>("view_export", { sessionId, viewId, viewport }),
  viewFile: (sessionId: string, viewId: string, item: number | null) => invoke<ArrayBuffer>("view_file", { sessionId, viewId, item }),
  saved: (args: {
    sessionId: string;
    userId: string;
    viewId: string;
    assetId: string;
    title: string;
    version: number;
    contentId: string | null;
    item: number | null;
  }) => invoke<unknown>("view_saved", { ...args }),
  cancelImages: (sessionId: string, viewId: string) => invoke<unknown>("image_cancel", { sessionId, viewId }),
  retryImages: (sessionId: string, viewId: string) => invoke<unknown>("image_retry", { sessionId, viewId }),
  // `listening`: the caller hears the agent's turn events since before the
  // call, so a snapshot taken for it may come as one of them.
  chatAttach: (sessionId: string, agentId: string, listening = false) => invoke<unknown>("agent_chat_attach", { sessionId, agentId, listening }),
  chatSend: (sessionId: string, agentId: string, op: Record<string, unknown>) => invoke<unknown>("agent_send", { sessionId, agentId, op }),
  studioStatus: (sessionId: string) => invoke<unknown>("session_studio_status", { sessionId }),
  studioOpen: (sessionId: string) => invoke<unknown>("session_studio_open", { sessionId }),
  studioClose: (sessionId: string) => invoke<unknown>("session_studio_close", { sessionId }),
};
