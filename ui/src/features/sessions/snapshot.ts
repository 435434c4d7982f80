// Keeping a shown session current from its events.
import type { AgentSummary, PanelView, SessionSnapshot } from "./types";

// A summary older than the one held (a command's answer that an event
// overtook) changes nothing.
export function withAgent(snapshot: SessionSnapshot, agent: AgentSummary): SessionSnapshot {
  const held = snapshot.agents.find((known) => known.id === agent.id);
  if (held?.rev !== undefined && agent.rev !== undefined && agent.rev < held.rev) return snapshot;
  return {
    ...snapshot,
    agents: held ? snapshot.agents.map((known) => (known.id === agent.id ? agent : known)) : [...snapshot.agents, agent],
  };
}

export function withoutAgent(snapshot: SessionSnapshot, agentId: string): SessionSnapshot {
  return { ...snapshot, agents: snapshot.agents.filter((held) => held.id !== agentId) };
}

export function withView(snapshot: SessionSnapshot, view: PanelView): SessionSnapshot {
  const known = snapshot.views.some((held) => held.id === view.id);
  return {
    ...snapshot,
    views: known ? snapshot.views.map((held) => (held.id === view.id ? view : held)) : [...snapshot.views, view],
  };
}

// One event of `session://agent` or `session://panel` applied to the shown
// session; events of other sessions change nothing.
export function applySessionEvent(snapshot: SessionSnapshot, event: string, payload: unknown): SessionSnapshot {
  const body = (payload ?? {}) as { sessionId?: string; agent?: AgentSummary; removed?: string; view?: PanelView; saved?: unknown[] };
  if (body.sessionId !== snapshot.id) return snapshot;
  if (event === "session://agent") {
    if (body.agent) return withAgent(snapshot, body.agent);
    if (typeof body.removed === "string") return withoutAgent(snapshot, body.removed);
    return snapshot;
  }
  let next = body.view ? withView(snapshot, body.view) : snapshot;
  if (Array.isArray(body.saved)) next = { ...next, saved: body.saved };
  return next;
}
