// Starting, restarting and resuming agents from the workspace.
import { BUILT_IN_AGENT_KIND } from "../../../app/helpers";
import { SessionCommands } from "../commands";
import { terminalSize } from "../geometry";
import { terminalCell } from "../terminal/font";
import type { AgentSummary, StartAgent } from "../types";
import { rememberLastCli, TERMINAL_KIND } from "./choices";

const STOP_POLL_MS = 100;
const STOP_WAIT_MS = 5000;

// The size a terminal gets in the terminal area, less what is kept above it,
// once the font is there.
async function sizeIn(area: HTMLElement | null, kept = 0): Promise<{ cols: number; rows: number }> {
  const cell = await terminalCell();
  return terminalSize(area?.clientWidth ?? 0, area ? area.clientHeight - kept : 0, cell);
}

// `kept`: the height the new terminal's strip will take from the area.
export async function startNewAgent(sessionId: string, area: HTMLElement | null, kept: number, kind: string, message: string): Promise<AgentSummary> {
  const req: StartAgent = { kind, ...(await sizeIn(area, kept)) };
  const cli = kind !== TERMINAL_KIND && kind !== BUILT_IN_AGENT_KIND;
  if (cli && message) req.prompt = message;
  const agent = await SessionCommands.start(sessionId, req);
  if (cli) rememberLastCli(kind);
  return agent;
}

// The built-in agent takes its first message after the start.
export function sendFirstMessage(sessionId: string, agentId: string, text: string): Promise<unknown> {
  return SessionCommands.chatSend(sessionId, agentId, { op: "prompt", requestId: `u:${crypto.randomUUID()}`, text });
}

async function stoppedInTime(sessionId: string, agentId: string): Promise<void> {
  const until = Date.now() + STOP_WAIT_MS;
  while (Date.now() < until) {
    const snapshot = await SessionCommands.get(sessionId);
    if (!snapshot.agents.some((agent) => agent.id === agentId && agent.running)) return;
    await new Promise((resolve) => setTimeout(resolve, STOP_POLL_MS));
  }
}

export async function restartAgent(sessionId: string, area: HTMLElement | null, agent: AgentSummary, resume: boolean): Promise<AgentSummary> {
  if (agent.running) {
    await SessionCommands.stop(sessionId, agent.id);
    await stoppedInTime(sessionId, agent.id);
  }
  return SessionCommands.start(sessionId, { agentId: agent.id, resume, ...(await sizeIn(area)) });
}
