// Every visibility command and event of the native shell, in one place. In a
// plain browser each command fails at once with the same desktop-only error
// and no listener is attached, so screens can say why instead of failing oddly.
import { t } from "@lingui/core/macro";
import { ApiError } from "./client";
import { bridge, invoke, listen } from "./ipc";

export interface VisibilityError {
  code: string;
  message: string;
  details?: unknown;
}

export interface VisibilityConfig {
  v: number;
  projectId: string;
  automationId: string | null;
  siteFolder: string | null;
  answersAutomationId: string | null;
  assistants: string[];
}

export interface FolderInspection {
  exists: boolean;
  git: boolean;
  branch: string | null;
  head: string | null;
  gitError?: string;
  gitTop?: string;
}

export interface Misfit {
  reason: string;
  message: string;
}

// A stored change as the native side lists it; the decision fields vary with
// its state, so only the ones screens read are named.
export interface ChangeEntry {
  id: string;
  file: string;
  op?: string;
  state?: string;
  checkId?: string;
  checkIds?: string[];
  decidedAt?: string | number;
  fits?: boolean;
  misfit?: Misfit;
  undoable?: boolean;
  undo?: Misfit;
  applied?: { kind?: string; backup?: string; sha256?: string };
  [key: string]: unknown;
}

export interface ProposalEntry {
  snapshotId: string;
  sessionId: string | null;
  proposedAt: string | number | null;
  siteFolder: string | null;
  branch: string | null;
  head: string | null;
  git: boolean;
  state: "pending" | "superseded" | "decided";
  pending: number;
  digest: string;
  sameFolder: boolean;
  applied: unknown[];
  changes: ChangeEntry[];
}

export interface DeclinedChange {
  checkId: string;
  file: string;
  at: string | number;
  snapshotId: string;
  changeId: string;
}

export interface VisibilityState {
  projectId: string;
  config: VisibilityConfig | null;
  folder: FolderInspection | null;
  folderError: VisibilityError | null;
  pending: number;
  proposals: ProposalEntry[];
  declined: DeclinedChange[];
  dismissed: string[];
}

export interface ChangeDetail {
  id: string;
  file: string;
  op: string;
  base: string | null;
  baseSource: "original" | "HEAD" | "folder" | null;
  content: string;
  sha256: string;
  digest: string;
}

export interface Decision {
  changeId: string;
  decision: string;
  [key: string]: unknown;
}

export interface AssistantChoice {
  id: string;
  name: string;
  available: boolean;
  credential: string;
  auth: "signin" | "key";
  mode: "web" | "knowledge";
  reason?: string;
  providerId?: string;
  model?: string;
  defaultOn: boolean;
}

export interface AskProgress {
  askId: string;
  assistants: { done: number; id: string; total: number }[];
  done: number;
  projectId: string;
  sessionId: string;
  startedAt: number;
  state: "running" | "done" | "failed" | "interrupted";
  total: number;
}

export interface SessionBound {
  left: number;
  nextAt: number;
  nextAtIso: string;
  sessionId: string;
  used: number;
}

export interface AskBounds {
  damaged: boolean;
  left: number;
  nextAt: number | null;
  nextAtIso: string | null;
  perDay: number;
  perSession: number;
  running: AskProgress | null;
  sessionWindowMs: number;
  sessions: SessionBound[];
  used: number;
  windowMs: number;
}

export interface DraftedQuestions {
  questions: { id?: string; text: string }[];
  [key: string]: unknown;
}

export interface AccountRequest {
  reqId: string;
  op: "settings" | "save";
  userId: string;
  projectId: string;
  body?: Record<string, unknown>;
}

export interface AccountReply {
  reqId: string;
  status: number;
  body: unknown;
}

export function inDesktopApp(): boolean {
  return bridge() !== undefined;
}

export function desktopOnlyError(): VisibilityError {
  return { code: "desktop_only", message: t`Only the desktop app can do this.` };
}

function command<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!inDesktopApp()) return Promise.reject(desktopOnlyError());
  return invoke<T>(name, args);
}

export const visibilityCommands = {
  configGet: (projectId: string) => command<VisibilityConfig | null>("visibility_config_get", { projectId }),
  configSet: (projectId: string, automationId: string | null, siteFolder: string | null) =>
    command<VisibilityConfig>("visibility_config_set", { projectId, automationId, siteFolder }),
  folderInspect: (path: string) => command<FolderInspection>("visibility_folder_inspect", { path }),
  state: (projectId: string) => command<VisibilityState>("visibility_state", { projectId }),
  change: (projectId: string, snapshotId: string, changeId: string) =>
    command<ChangeDetail>("visibility_change", { projectId, snapshotId, changeId }),
  apply: (projectId: string, snapshotId: string, decisions: Decision[], digest: string) =>
    command<unknown>("visibility_apply", { projectId, snapshotId, decisions, digest }),
  undo: (projectId: string, snapshotId: string, changeId: string) => command<unknown>("visibility_undo", { projectId, snapshotId, changeId }),
  dismiss: (projectId: string, key: string) => command<unknown>("visibility_dismiss", { projectId, key }),
  pruneDeclined: (projectId: string, passing: string[]) => command<unknown>("visibility_prune_declined", { projectId, passing }),
  assistants: () => command<AssistantChoice[]>("visibility_assistants"),
  draft: (projectId: string, brand: Record<string, unknown>, assistantId: string) =>
    command<DraftedQuestions>("visibility_draft", { projectId, brand, assistantId }),
  answersSet: (projectId: string, answersAutomationId: string | null, assistants: string[]) =>
    command<VisibilityConfig>("visibility_answers_set", { projectId, answersAutomationId, assistants }),
  asking: (projectId: string) => command<AskProgress | null>("visibility_asking", { projectId }),
  askBounds: (projectId: string) => command<AskBounds>("visibility_ask_bounds", { projectId }),
};

export const sendAccountReply = (reply: AccountReply) => command<boolean>("visibility_account_reply", { ...reply });

export function visibilityErrorCode(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : undefined;
}

export interface StaleChange {
  id: string;
  message: string;
}

// The changes that moved on since the person reviewed them.
export function staleChanges(error: unknown): StaleChange[] {
  if (visibilityErrorCode(error) !== "stale") return [];
  const details = (error as { details?: unknown }).details;
  const changes = typeof details === "object" && details !== null ? (details as { changes?: unknown }).changes : undefined;
  return Array.isArray(changes) ? (changes as StaleChange[]) : [];
}

export const onAsking = (callback: (progress: AskProgress) => void) =>
  listen("visibility://asking", (payload) => callback(payload as AskProgress));

export const onVisibilityChanged = (callback: (projectId: string) => void) =>
  listen("visibility://changed", (payload) => callback((payload as { projectId: string }).projectId));

export const onAccountRequest = (callback: (request: unknown) => void) => listen("visibility://account", callback);

// The answering side of the account bridge: the shell asks the interface to
// make one backend call with the person's sign-in and hands back the outcome.
export type AccountFetcher = (path: string, options: { method: "GET" | "POST"; body?: string; accountId: string; onStatus: (status: number) => void }) => Promise<unknown>;

const REQUEST_ID = /^[0-9a-f]{32}$/;
const PROJECT_ID = /^[A-Za-z0-9_-]{1,64}$/;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// Refuses a malformed request before any backend call; the first failed check wins.
function refusal(request: Record<string, unknown>): { status: number; body: { error: string } } | undefined {
  const { op, projectId, userId } = request;
  if (op !== "settings" && op !== "save") return { status: 400, body: { error: "unknown_operation" } };
  if (typeof projectId !== "string" || !PROJECT_ID.test(projectId)) return { status: 400, body: { error: "invalid_project" } };
  if (typeof userId !== "string" || userId === "") return { status: 401, body: { error: "session_required" } };
  const bodyFits = op === "save" ? isObject(request.body) : !("body" in request);
  if (!bodyFits) return { status: 400, body: { error: "invalid_body" } };
  return undefined;
}

// The reply to one request, or nothing for a payload without a valid request id.
export async function answerAccountRequest(payload: unknown, fetcher: AccountFetcher): Promise<AccountReply | undefined> {
  if (!isObject(payload) || typeof payload.reqId !== "string" || !REQUEST_ID.test(payload.reqId)) return undefined;
  const reqId = payload.reqId;
  const refused = refusal(payload);
  if (refused) return { reqId, ...refused };
  const request = payload as unknown as AccountRequest;
  const base = `/projects/${encodeURIComponent(request.projectId)}/visibility`;
  let status = 200;
  const onStatus = (got: number) => (status = got);
  try {
    const body =
      request.op === "settings"
        ? await fetcher(`${base}/answers/settings`, { method: "GET", accountId: request.userId, onStatus })
        : await fetcher(`${base}/snapshots`, { method: "POST", body: JSON.stringify(request.body), accountId: request.userId, onStatus });
    return { reqId, status, body };
  } catch (failure) {
    if (failure instanceof ApiError) return { reqId, status: failure.status, body: failure.body ?? null };
    return { reqId, status: 0, body: null };
  }
}

// Answers every request while the person is signed in; the reply's own
// failure is nobody's to show.
export function answerAccountRequests(fetcher: AccountFetcher): () => void {
  return onAccountRequest((payload) => {
    void answerAccountRequest(payload, fetcher).then((reply) => {
      if (reply) sendAccountReply(reply).catch(() => {});
    });
  });
}
