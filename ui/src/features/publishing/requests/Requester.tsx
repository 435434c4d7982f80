// Who asked for a request. An agent of a session on this computer is named
// as the sessions list names it (its kind: "Pellora agent", the command
// line's own name, "Terminal"), with its session; a request from elsewhere,
// or from an agent this computer no longer knows, by its client and host.
import { useEffect, useState, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { useRequestContext } from "../../../app/RequestContext";
import { BUILT_IN_AGENT_KIND } from "../../../app/helpers";
import { isDesktopApp } from "../../../api/ipc";
import { CellLines } from "../../../kit/table/DataTable";
import { agentKindTiles } from "../../sessions/agent-names";
import { SessionCommands } from "../../sessions/commands";
import { foundAgents, useDetection } from "../../sessions/detection";
import { requesterLines } from "./request-texts";
import type { Requester as RequestedBy } from "./request-records";

interface SessionAgents {
  name: string;
  kinds: ReadonlyMap<string, string>;
}

// The project's sessions on this computer, asked once for the rows of a
// list drawn together, and again for a session an answer lacked (a session
// made since) or once the answer is half a minute old (a session renamed).
const asked = new Map<string, { at: number; sessions: Promise<ReadonlyMap<string, SessionAgents>> }>();
const SHARED_MS = 1_000;
const KEPT_MS = 30_000;

function listSessions(userId: string, projectId: string): Promise<ReadonlyMap<string, SessionAgents>> {
  return SessionCommands.list(userId, projectId).then(
    (list) =>
      new Map(
        (list?.items ?? []).map((entry) => {
          const ids = (entry as { agentIds?: unknown }).agentIds;
          const kinds = new Map(Array.isArray(ids) ? ids.flatMap((id, i) => (typeof id === "string" && entry.agents[i] ? [[id, entry.agents[i]!] as const] : [])) : []);
          return [entry.id, { name: entry.name, kinds }] as const;
        }),
      ),
    () => new Map<string, SessionAgents>(),
  );
}

async function askingSession(userId: string, projectId: string, sessionId: string): Promise<SessionAgents | undefined> {
  const key = `${userId}\u001f${projectId}`;
  const held = asked.get(key);
  if (held && Date.now() - held.at < KEPT_MS) {
    const found = (await held.sessions).get(sessionId);
    if (found || Date.now() - held.at < SHARED_MS) return found;
  }
  const sessions = listSessions(userId, projectId);
  asked.set(key, { at: Date.now(), sessions });
  return (await sessions).get(sessionId);
}

// The session and kind of the agent that asked, once this computer has read them.
function useAskingAgent(projectId: string, by: RequestedBy | undefined): { session: string; kind: string } | null {
  const { session } = useRequestContext();
  const [found, setFound] = useState<{ session: string; kind: string } | null>(null);
  const { sessionId, agentId } = by ?? {};
  useEffect(() => {
    setFound(null);
    if (!sessionId || !agentId || !isDesktopApp()) return;
    let live = true;
    void askingSession(session.user.id, projectId, sessionId).then((asking) => {
      const kind = asking?.kinds.get(agentId);
      if (live && asking && kind) setFound({ session: asking.name, kind });
    });
    return () => {
      live = false;
    };
  }, [session.user.id, projectId, sessionId, agentId]);
  return found;
}

// An agent command line's own name comes from this computer's scan of them.
function CliAgentLines({ kind, session, lines }: { kind: string; session: string; lines: (texts: string[]) => ReactNode }) {
  const detection = useDetection();
  return lines([agentKindTiles([kind], foundAgents(detection))[0]!.name, session]);
}

export function RequesterText({ projectId, by, asLines = false }: { projectId: string; by: RequestedBy | undefined; asLines?: boolean }) {
  const { t } = useLingui();
  const agent = useAskingAgent(projectId, by);
  const lines = (texts: string[]) => (asLines ? <CellLines lines={texts} /> : <span data-requester="">{texts.join(" · ")}</span>);
  if (!agent) return lines(requesterLines(by));
  // A narrow column quotes the session's name under the agent, as it does a host.
  const name = agent.session;
  const session = asLines ? `“${name}”` : t`session “${name}”`;
  // Its own kinds are named without the scan of this computer's command lines.
  if (agent.kind === BUILT_IN_AGENT_KIND || agent.kind === "terminal") return lines([agentKindTiles([agent.kind], [])[0]!.name, session]);
  return <CliAgentLines kind={agent.kind} session={session} lines={lines} />;
}
