// One open session: the bar, the agent tabs over the terminal area, the
// divider and the views panel. The shown snapshot is kept current by the
// session's events; agents keep running when the person goes back.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { ArrowLeft, BookOpen, FolderOpen, Hourglass, Loader2, MoreHorizontal, PanelLeft, Plus, X } from "lucide-react";
import { openAccount } from "../../../app/account-tab";
import { BUILT_IN_AGENT_KIND, commandErrorText } from "../../../app/helpers";
import { ActionMenu, Badge, Button, Toast, cn } from "../../../kit";
import { ProjectMark } from "../../workspace/page";
import { signInAgents } from "../../agents-auth/agent-sign-in";
import { AgentTile } from "../AgentTile";
import { withShownName } from "../agent-names";
import { SessionCommands } from "../commands";
import { listenTo } from "../event-hub";
import { applySessionEvent, withAgent, withoutAgent } from "../snapshot";
import { shownStatus, statusLabel, statusTurns } from "../status";
import { TerminalView } from "../terminal/TerminalView";
import { useDetection } from "../detection";
import { isPlaceholderName, shownSessionName } from "../list-rules";
import { formatLocale } from "../../../i18n/i18n";
import type { AgentSummary, SessionSnapshot } from "../types";
import { SessionPanel } from "../panel";
import { AgentStrip, NotRunningCard, ResumeBanner } from "./AgentCards";
import { Divider } from "./Divider";
import { NewAgentChooser } from "./NewAgentChooser";
import { restartAgent, sendFirstMessage, startNewAgent } from "./agent-runs";
import { NAME_LIMIT } from "../list/SessionSheets";
import { ChatView } from "../../chat/ChatView";
import { useSkillSheets } from "../../skills/sheets";
import { useProviderChoices } from "./provider-choices";

const NOTICE_MS = 8000;
const NEW_AGENT = "new";

interface Props {
  snapshot: SessionSnapshot;
  userId: string;
  projectId: string;
  projectName: string;
  onBack: () => void;
  onClosed: () => void;
  onShowSidebar: () => void;
  openSection: (key: "assets" | "visibility") => void;
}

function useNotice() {
  const [notice, setNotice] = useState("");
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(""), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  return [notice, setNotice] as const;
}

export function SessionWorkspace({ snapshot: opened, userId, projectId, projectName, onBack, onClosed, onShowSidebar, openSection }: Props) {
  const { t, i18n } = useLingui();
  const [snapshot, setSnapshot] = useState(opened);
  const [chosen, setChosen] = useState<string>(opened.agents[0]?.id ?? NEW_AGENT);
  const [notice, setNotice] = useNotice();
  const [startError, setStartError] = useState("");
  const [starting, setStarting] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [panelEmpty, setPanelEmpty] = useState(opened.views.length === 0);
  const area = useRef<HTMLDivElement>(null);
  // The strip over a terminal takes its height out of the area, which the
  // chooser has whole: a new terminal starts at the size it has under its strip.
  const stripHeight = useRef(0);
  const keepStripHeight = useCallback((height: number) => (stripHeight.current = height), []);
  // Stable, so that a chat tab is not drawn again with its workspace (as
  // when an agent's status changes in the tab row).
  const chooseNewAgent = useCallback(() => setChosen(NEW_AGENT), []);
  const detection = useDetection();
  const providers = useProviderChoices();
  const skillSheets = useSkillSheets({ userId, projectId, projectName });
  // First messages that didn't reach a new built-in agent, kept for its composer.
  const [keptMessages, setKeptMessages] = useState<Record<string, string>>({});
  const [awaitingPerson, setAwaitingPerson] = useState<Record<string, boolean>>({});
  const onAwaitingPerson = useCallback((agentId: string, waiting: boolean) => setAwaitingPerson((held) => (held[agentId] === waiting ? held : { ...held, [agentId]: waiting })), []);
  const sessionId = opened.id;
  const closedRef = useRef(onClosed);
  closedRef.current = onClosed;
  // A session opened with nothing in it starts the built-in agent by itself, once.
  const brandNew = useRef(opened.agents.length === 0 && opened.views.length === 0 && opened.saved.length === 0);

  // Events first, then the session read again, so nothing in between is lost.
  useEffect(() => {
    const stops = ["session://agent", "session://panel"].map((event) => listenTo(event, (payload) => setSnapshot((held) => applySessionEvent(held, event, payload))));
    const closeStop = listenTo("session://session", (payload) => {
      const { sessionId: id, reason } = (payload ?? {}) as { sessionId?: string; reason?: string };
      if (id === sessionId && reason !== "created") closedRef.current();
    });
    stops.push(closeStop);
    void Promise.all(stops.map((stop) => stop.ready)).then(() =>
      SessionCommands.get(sessionId).then(
        (fresh) => setSnapshot(fresh),
        () => undefined,
      ),
    );
    return () => stops.forEach((stop) => stop());
  }, [sessionId]);

  useEffect(() => {
    if (opened.agentAuth) return;
    void signInAgents(sessionId, userId).then((message) => message && setNotice(message));
  }, [sessionId, userId, opened.agentAuth, setNotice]);

  // Ctrl+Shift+T anywhere in the workspace opens the chooser.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.shiftKey && event.key.toLowerCase() === "t") {
        event.preventDefault();
        event.stopPropagation();
        setChosen(NEW_AGENT);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const merge = useCallback((agent: AgentSummary) => setSnapshot((held) => withAgent(held, agent)), []);
  const fail = useCallback((failure: unknown) => setNotice(commandErrorText(failure)), [setNotice]);

  const startFromChooser = (kind: string, message: string) => {
    setStarting(true);
    setStartError("");
    startNewAgent(sessionId, area.current, stripHeight.current, kind, message).then(
      (agent) => {
        merge(agent);
        setChosen(agent.id);
        setStarting(false);
        if (kind === BUILT_IN_AGENT_KIND && message)
          sendFirstMessage(sessionId, agent.id, message).catch((failure) => {
            fail(failure);
            setKeptMessages((held) => ({ ...held, [agent.id]: message }));
          });
      },
      (failure) => {
        setStarting(false);
        setStartError(commandErrorText(failure));
      },
    );
  };
  useEffect(() => {
    if (!brandNew.current || providers === null || providers.length === 0) return;
    brandNew.current = false;
    if (!starting && snapshot.agents.length === 0) startFromChooser(BUILT_IN_AGENT_KIND, "");
  }, [providers]);

  const restart = (agent: AgentSummary, resume: boolean) => restartAgent(sessionId, area.current, agent, resume).then(merge, fail);
  const stop = (agent: AgentSummary) => SessionCommands.stop(sessionId, agent.id).catch(fail);
  const remove = (agent: AgentSummary) =>
    SessionCommands.remove(sessionId, agent.id).then(() => {
      setSnapshot((held) => {
        const next = withoutAgent(held, agent.id);
        setChosen((was) => (was === agent.id ? (next.agents[0]?.id ?? NEW_AGENT) : was));
        return next;
      });
    }, fail);

  // What the workspace shows: agents under the names the interface gives them.
  const shown = useMemo(() => ({ ...snapshot, agents: snapshot.agents.map(withShownName) }), [snapshot, i18n.locale]);
  const agents = shown.agents;
  const offered = agents.filter((agent) => snapshot.resumable.includes(agent.id));
  const showBanner = offered.length > 0 && !offered.some((agent) => agent.running);
  const leaveResume = () => {
    setSnapshot((held) => ({ ...held, resumable: [] }));
    SessionCommands.dismissResume(sessionId).catch(() => undefined);
  };
  const restartOffered = (resume: boolean) => {
    leaveResume();
    for (const agent of offered) {
      restartAgent(sessionId, area.current, agent, resume && agent.canResume).then(merge, (failure) => setNotice(`${agent.name}: ${commandErrorText(failure)}`));
    }
  };

  const closeSession = () => SessionCommands.close(sessionId).then(() => closedRef.current(), fail);
  const chosenAgent = agents.find((agent) => agent.id === chosen);
  const terminals = agents.filter((agent) => agent.kind !== BUILT_IN_AGENT_KIND);
  const savedCount = snapshot.saved.length;

  return (
    <div className="flex h-screen min-w-0 flex-1 flex-col bg-bg" data-session-workspace={sessionId}>
      <header className="flex h-12 shrink-0 items-center gap-2 border-b border-border px-3">
        <Button type="text" size="small" icon={<PanelLeft size={16} aria-hidden />} aria-label={t`Show sidebar`} title={t`Show sidebar`} onClick={onShowSidebar} />
        <ProjectMark name={projectName} id={projectId} size={20} />
        {/* The project's name and the saved items' label give way long before
            the session's name: they shrink a thousand times as fast. */}
        <span className="max-w-[160px] shrink-[1000] truncate text-sm font-medium">{projectName}</span>
        <Button type="text" size="small" icon={<ArrowLeft size={14} aria-hidden />} title={t`Back to the list · agents keep running`} onClick={onBack}>
          <Trans>Sessions</Trans>
        </Button>
        <SessionName sessionId={sessionId} userId={userId} name={shownSessionName(snapshot.name, snapshot.createdAt, formatLocale())} onRenamed={(name) => setSnapshot((held) => ({ ...held, name }))} onFail={fail} />
        <Badge>
          <Trans>On this computer</Trans>
        </Badge>
        <span className="flex-1" />
        {savedCount > 0 && (
          <Button type="text" size="small" className="min-w-0 shrink-[1000]" title={t`${savedCount} saved to ${projectName} · Open Assets`} onClick={() => openSection("assets")}>
            <span className="truncate">
              <Trans>
                {savedCount} saved to {projectName}
              </Trans>
            </span>
          </Button>
        )}
        <Button type="text" size="small" icon={<BookOpen size={14} aria-hidden />} title={t`Skills and instructions for ${projectName}`} onClick={skillSheets.toggleMain} data-session-skills="">
          <Trans>Skills</Trans>
        </Button>
        <Button type="text" size="small" icon={<FolderOpen size={14} aria-hidden />} title={t`Open the session folder`} onClick={() => SessionCommands.reveal(sessionId).catch(fail)}>
          <Trans>Folder</Trans>
        </Button>
        <Button type="outlined" size="small" onClick={closeSession}>
          <Trans>Close session</Trans>
        </Button>
      </header>
      {showBanner && (
        <div className="px-3 pt-3">
          <ResumeBanner agents={offered} lastActiveAt={snapshot.lastActiveAt} onResume={() => restartOffered(true)} onFresh={() => restartOffered(false)} onDismiss={leaveResume} />
        </div>
      )}
      <Divider
        expanded={expanded}
        panelEmpty={panelEmpty}
        pane={
          <>
            <div role="tablist" aria-label={t`Agents`} className="flex shrink-0 items-center gap-1 overflow-x-auto border-b border-border px-2 py-1.5">
              {agents.map((agent) => {
                const status = shownStatus(agent.status, awaitingPerson[agent.id] === true);
                return (
                <button
                  key={agent.id}
                  type="button"
                  role="tab"
                  aria-selected={chosen === agent.id}
                  data-agent-tab={agent.id}
                  onClick={() => setChosen(agent.id)}
                  className={cn("flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2 text-sm text-muted hover:bg-hover", chosen === agent.id && "bg-hover text-text")}
                >
                  <AgentTile mono={agent.mono} className="size-5" />
                  {/* Whole names: the row scrolls rather than cut a tab's name mid-word. */}
                  <span className="whitespace-nowrap">{agent.name}</span>
                  <span title={statusLabel(status)} className="flex items-center">
                    {statusTurns(status) ? (
                      <Loader2 size={12} className="animate-spin" aria-hidden />
                    ) : status === "waiting" ? (
                      <Hourglass size={12} className="text-warn" aria-hidden />
                    ) : (
                      <span aria-hidden className={cn("size-2 rounded-full", agent.running ? "bg-accent" : agent.status === "crashed" ? "bg-bad" : "bg-faint")} />
                    )}
                    <span className="sr-only">{statusLabel(status)}</span>
                  </span>
                </button>
                );
              })}
              {chosen === NEW_AGENT && (
                <span role="tab" aria-selected className="flex h-8 items-center rounded-md bg-hover px-2 text-sm">
                  <Trans>New agent</Trans>
                </span>
              )}
              <Button type="text" size="small" icon={<Plus size={16} aria-hidden />} aria-label={t`Add agent`} title={t`Add agent · Ctrl+Shift+T`} onClick={() => setChosen(NEW_AGENT)} />
              {chosenAgent?.kind === BUILT_IN_AGENT_KIND && <ChatOptions agent={chosenAgent} onStop={() => stop(chosenAgent)} onRemove={() => remove(chosenAgent)} />}
            </div>
            {chosenAgent && chosenAgent.kind !== BUILT_IN_AGENT_KIND && (
              <AgentStrip
                agent={chosenAgent}
                shell={detection.result?.shell ?? null}
                onRestart={() => restart(chosenAgent, false)}
                onStop={() => stop(chosenAgent)}
                onRemove={() => remove(chosenAgent)}
                onHeight={keepStripHeight}
              />
            )}
            <div ref={area} className="relative min-h-0 flex-1">
              {terminals.map((agent) => (
                <TerminalView
                  key={`${agent.id}:${agent.startedAt ?? "never"}`}
                  sessionId={sessionId}
                  agentId={agent.id}
                  label={agent.name}
                  active={chosen === agent.id}
                  running={agent.running}
                  dim={!agent.running}
                />
              ))}
              {agents
                .filter((agent) => agent.kind === BUILT_IN_AGENT_KIND)
                .map((agent) => (
                  <div key={agent.id} className={cn("absolute inset-0", chosen !== agent.id && "hidden")}>
                    <ChatView
                      sessionId={sessionId}
                      agentId={agent.id}
                      agentName={agent.name}
                      userId={userId}
                      projectId={projectId}
                      projectName={projectName}
                      visible={chosen === agent.id}
                      keptMessage={keptMessages[agent.id] ?? ""}
                      onNewAgent={chooseNewAgent}
                      onAwaitingPerson={onAwaitingPerson}
                    />
                  </div>
                ))}
              {chosenAgent && chosenAgent.kind !== BUILT_IN_AGENT_KIND && !chosenAgent.running && chosenAgent.status !== "starting" && (
                <NotRunningCard
                  agent={chosenAgent}
                  resumable={snapshot.resumable.includes(chosenAgent.id)}
                  onStart={(resume) => restart(chosenAgent, resume)}
                  onRemove={() => remove(chosenAgent)}
                />
              )}
              {chosen === NEW_AGENT && (
                <div className="absolute inset-0 overflow-y-auto bg-bg">
                  <NewAgentChooser
                    projectName={projectName}
                    providers={providers}
                    error={startError}
                    busy={starting}
                    onStart={startFromChooser}
                    openProviders={() => openAccount("providers")}
                  />
                </div>
              )}
            </div>
          </>
        }
        panel={
          <SessionPanel
            session={shown}
            projectName={projectName}
            userId={userId}
            onNotice={setNotice}
            onExpandedChange={setExpanded}
            onEmptyChange={setPanelEmpty}
            openVisibility={() => openSection("visibility")}
            showAgent={(agentId: string) => {
              setExpanded(false);
              setChosen(agentId);
            }}
          />
        }
      />
      {notice && (
        <Toast>
          <span className="min-w-0 flex-1" data-session-notice="">
            {notice}
          </span>
          <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" icon={<X size={14} aria-hidden />} onClick={() => setNotice("")}>
            <Trans>Dismiss</Trans>
          </Button>
        </Toast>
      )}
    </div>
  );
}

// The menu of a built-in agent's tab: a turn is stopped, not the chat, and
// its tab goes only with its conversation.
function ChatOptions({ agent, onStop, onRemove }: { agent: AgentSummary; onStop: () => void; onRemove: () => void }) {
  const { t } = useLingui();
  const currentName = agent.name;
  const working = agent.status === "working";
  return (
    <span className="ml-auto">
      <ActionMenu
        icon={<MoreHorizontal size={16} aria-hidden />}
        aria-label={t`${currentName} options`}
        title={t`${currentName} options`}
        items={[
          ...(working ? [{ key: "stop", label: t`Stop`, onSelect: onStop }] : []),
          { key: "close", label: t`Close tab · delete its conversation`, danger: true, disabled: working, onSelect: onRemove },
        ]}
      />
    </span>
  );
}

// The session's name in the bar, renamed in place.
function SessionName({ sessionId, userId, name, onRenamed, onFail }: { sessionId: string; userId: string; name: string; onRenamed: (name: string) => void; onFail: (failure: unknown) => void }) {
  const { t } = useLingui();
  const [editing, setEditing] = useState<string | null>(null);
  const save = () => {
    if (editing === null) return;
    const trimmed = editing.trim();
    setEditing(null);
    if (!trimmed || trimmed === name) return;
    SessionCommands.rename(sessionId, userId, trimmed).then(() => onRenamed(trimmed), onFail);
  };
  if (editing !== null) {
    return (
      <input
        autoFocus
        aria-label={t`Session name`}
        value={editing}
        maxLength={NAME_LIMIT}
        className="h-8 min-w-0 max-w-[480px] flex-1 rounded-md border border-border bg-surface px-2 text-sm"
        onChange={(event) => setEditing(event.target.value)}
        onBlur={save}
        onKeyDown={(event) => {
          if (event.key === "Enter") save();
          else if (event.key === "Escape") setEditing(null);
        }}
      />
    );
  }
  return (
    <button
      type="button"
      className={cn("min-w-0 truncate rounded-md px-2 py-1 text-sm font-semibold hover:bg-hover", isPlaceholderName(name) && "italic text-muted")}
      onClick={() => setEditing(name)}
      data-session-name=""
    >
      {name}
    </button>
  );
}
