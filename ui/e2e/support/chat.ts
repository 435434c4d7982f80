// The built-in agent's chat on a page in browser mode: a stand-in for the
// desktop app's bridge answers one open session with one chat agent, and
// the test sends that chat's turn events; entries are built with the
// helpers below.
import type { Page } from "playwright-core";
import { emit, installBridgeAtStart, signedInStore } from "./providers-bridge";

export const user = (id: string, text: string, at: number) => ({ id, kind: "pi.user", model: [{ role: "user", content: [{ type: "text", text }], timestamp: at }] });
export const reply = (id: string, at: number, content: unknown[], stopReason = "stop") => ({
  id,
  kind: "pi.assistant",
  model: [{ role: "assistant", content, stopReason, provider: "openai", model: "gpt-5", timestamp: at }],
});
export const result = (callId: string, text: string, isError: boolean, details?: unknown) => ({
  id: `r-${callId}`,
  kind: "pi.tool-result",
  model: [{ role: "toolResult", toolCallId: callId, isError, content: [{ type: "text", text }], ...(details ? { details } : {}) }],
});
export const policy = (pending: string[], rev: number, taint: unknown = null) => ({ mode: "ask", taint, rules: [], allowances: [], pending, rev });

export interface ChatSession {
  sessionId: string;
  agentId: string;
  name: string;
  // What the chat's attach answers: the conversation so far and its policy.
  snapshot: unknown;
  policy: ReturnType<typeof policy>;
  // The session's views (none: the panel's empty state) and what it saved.
  views?: unknown[];
  saved?: unknown[];
}

// Opens the session from the project's Studio and waits for its chat.
export async function openChat(page: Page, project: { name: string; id: string }, chat: ChatSession) {
  const now = Date.now();
  const agent = { id: chat.agentId, kind: "pellora", name: "pellora agent", mono: "PQ", cmd: "pellora-agent", version: null, status: "working", running: true, startedAt: now, exit: null, canResume: false, held: 0, waiting: false, model: null };
  const views = chat.views ?? [];
  const saved = chat.saved ?? [];
  const snapshot = { id: chat.sessionId, name: chat.name, projectId: project.id, projectName: project.name, dir: "/s1", origin: "", viewBase: "", createdAt: now, lastActiveAt: now, agents: [agent], views, saved, resumable: [], agentAuth: true };
  await installBridgeAtStart(page, {
    ...(await signedInStore(page)),
    sessions_detect: [{ value: { clis: [], shell: "bash" } }],
    sessions_list: [{ value: { dataDir: "/data", items: [{ id: chat.sessionId, name: chat.name, state: "open", agents: ["pellora"], running: 1, waiting: 0, views: views.length, saved: saved.length, createdAt: now, lastActiveAt: now }] } }],
    session_open: [{ value: snapshot }],
    session_get: [{ value: snapshot }],
    providers_agent_choices: [{ value: { choices: [{ id: "openai-1", label: "OpenAI", provider: "openai", auth: "key", defaultModel: "gpt-5", models: [{ id: "gpt-5" }] }], signIns: [] } }],
    agent_chat_attach: [{ value: { gen: 1, seq: 0, snapshot: chat.snapshot, status: "working", model: null, policy: chat.policy } }],
    visibility_state: [{ value: { projectId: project.id, config: null, folder: null, folderError: null, pending: 0, proposals: [], declined: [], dismissed: [] } }],
  });
  await page.locator("#project-nav").getByRole("button", { name: project.name }).click();
  await page.locator("#project-nav").getByRole("button", { name: /^Studio|^Xưởng/ }).click();
  await page.locator("[data-table-id='sessions.list'] tbody tr").filter({ hasText: chat.name }).click();
  await page.locator(`[data-chat="${chat.agentId}"]`).waitFor();
}

// Sends a payload of the chat's turn stream.
export const sendTurn = (page: Page, chat: Pick<ChatSession, "sessionId" | "agentId">, payload: Record<string, unknown>) =>
  emit(page, "session://agent-turn", { sessionId: chat.sessionId, agentId: chat.agentId, ...payload });
