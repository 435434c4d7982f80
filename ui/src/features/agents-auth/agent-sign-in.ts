// A backend sign-in of their own for the agents of a work session: opened
// here, written beside the session by the native side, and ended at the
// backend before its file is forgotten once the session is no longer open.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { ApiError, apiRequest } from "../../api/client";
import { apiBase } from "../../api/base";
import { readSavedSignIn } from "../../api/auth/signin";
import { invoke } from "../../api/ipc";

export interface AgentCredentials {
  apiUrl: string;
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: number;
  user: { id: string; email: string };
  sessionId: string;
}

interface LeftoverEntry {
  sessionId: string;
  credentials: AgentCredentials;
}

const running = new Map<string, Promise<string | undefined>>();

function readAnswer(answer: unknown, now: number): AgentCredentials | null {
  const a = answer as Record<string, unknown> | null;
  const user = a?.user as Record<string, unknown> | undefined;
  const session = a?.session as Record<string, unknown> | undefined;
  if (typeof a?.accessToken !== "string" || typeof a.refreshToken !== "string") return null;
  if (typeof user?.id !== "string" || typeof user.email !== "string" || typeof session?.id !== "string") return null;
  return {
    apiUrl: apiBase(),
    accessToken: a.accessToken,
    refreshToken: a.refreshToken,
    accessExpiresAt: now + Number(a.expiresIn) * 1000,
    user: { id: user.id, email: user.email },
    sessionId: session.id,
  };
}

function errorCode(failure: unknown): string | undefined {
  const code = (failure as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : undefined;
}

// Resolves to a message for the person, or to nothing when there is none.
export function signInAgents(workSessionId: string, userId: string): Promise<string | undefined> {
  const held = running.get(workSessionId);
  if (held) return held;
  const run = openAgentSignIn(workSessionId, userId);
  running.set(workSessionId, run);
  const forget = () => {
    if (running.get(workSessionId) === run) running.delete(workSessionId);
  };
  run.then(forget, forget);
  return run;
}

async function openAgentSignIn(workSessionId: string, userId: string): Promise<string | undefined> {
  let credentials: AgentCredentials | null;
  try {
    credentials = readAnswer(await apiRequest("/auth/cli/sessions", { method: "POST", accountId: userId }), Date.now());
  } catch (failure) {
    if (!(failure instanceof ApiError)) return t`Agents here aren’t signed in to Pellora: the server could not be reached. Open the session again to retry.`;
    if (failure.status === 429) return t`Agents here aren’t signed in to Pellora: too many sign-ins this hour. Open the session again to retry.`;
    const status = failure.status;
    return t`Agents here aren’t signed in to Pellora: the server answered ${status}. Open the session again to retry.`;
  }
  if (!credentials) return t`Agents here aren’t signed in to Pellora: the server could not be reached. Open the session again to retry.`;
  try {
    const replaced = await invoke<AgentCredentials | null>("agent_auth_set", { sessionId: workSessionId, credentials });
    if (replaced) void revokeAgentSignIn(replaced);
    return undefined;
  } catch (failure) {
    // No sign-in may stay open at the backend without a holder here.
    void revokeAgentSignIn(credentials);
    if (errorCode(failure) === "not_open") return undefined;
    return t`Agents here aren’t signed in to Pellora: their sign-in could not be saved on this computer.`;
  }
}

// True once the backend sign-in is ended or was already gone.
export async function revokeAgentSignIn(credentials: AgentCredentials): Promise<boolean> {
  const saved = await readSavedSignIn();
  if (saved?.user.id === credentials.user.id && credentials.apiUrl === apiBase()) {
    try {
      await apiRequest(`/auth/sessions/${encodeURIComponent(credentials.sessionId)}`, { method: "DELETE", accountId: credentials.user.id });
      return true;
    } catch (failure) {
      if (failure instanceof ApiError && failure.status === 404) return true;
    }
  }
  // The agents' own token, never the person's.
  try {
    const response = await fetch(`${credentials.apiUrl}/auth/native/logout`, {
      method: "POST",
      credentials: "omit",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refreshToken: credentials.refreshToken }),
    });
    return response.ok;
  } catch {
    return false;
  }
}

let cleanupChain: Promise<void> = Promise.resolve();

// Ends and forgets the sign-ins of sessions that are no longer open. What
// could not be ended stays on disk for the next run. Never fails.
export function cleanupAgentSignIns(): Promise<void> {
  const run = cleanupChain.then(cleanOnce);
  cleanupChain = run;
  return run;
}

async function cleanOnce(): Promise<void> {
  let entries: LeftoverEntry[];
  try {
    const answer = await invoke<unknown>("agent_auth_leftovers");
    entries = Array.isArray(answer) ? (answer as LeftoverEntry[]) : [];
  } catch {
    entries = [];
  }
  await Promise.all(
    entries.map(async (entry) => {
      try {
        if (!(await revokeAgentSignIn(entry.credentials))) return;
        await invoke("agent_auth_forget", { sessionId: entry.sessionId, backendSessionId: entry.credentials.sessionId }).catch(() => undefined);
      } catch {
        // Tried again by the next cleanup.
      }
    }),
  );
}
