// A built-in agent's chat tab: the column of items with its greeting, the
// failure card, the alert of a failed operation and the composer with the
// permission, web-mark and model controls.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { AlertTriangle, X } from "lucide-react";
import { openAccount } from "../../app/account-tab";
import { commandErrorText } from "../../app/helpers";
import { Badge, Button, SurfaceCard, cn } from "../../kit";
import { useProjectPanels } from "../projects/panel-context";
import { ProviderSignInCard } from "../providers/ProviderSignInCard";
import { providerSheets } from "../providers/sheets";
import { signInRowOf } from "../providers/store";
import { SessionCommands } from "../sessions/commands";
import { useSkillSheets } from "../skills/sheets";
import { VirtualColumn } from "./column/VirtualColumn";
import { Composer } from "./Composer";
import { ApprovalView, ApprovalsContext, EventView, UserView } from "./ItemViews";
import { liveItems, settleEntries, type ChatItem, type EventItem, type TurnItem } from "./items";
import { ModelMenu } from "./ModelMenu";
import { currentSelection } from "./models";
import { ModeMenu, SkipWarning, WebMark } from "./PermissionMenu";
import { keepUnchanged } from "./reuse";
import { useAgentChoices, useProjectSkills } from "./sources";
import { SummarySheet } from "./SummarySheet";
import { TurnView } from "./TurnView";
import { answerText, failureCard, failureText, otherChoice, providerName } from "./turn-view";
import { useChat } from "./useChat";

export interface ChatViewProps {
  sessionId: string;
  agentId: string;
  agentName: string;
  userId: string;
  projectId: string;
  projectName: string;
  visible: boolean;
  // A first message that didn't reach the agent, for the composer.
  keptMessage?: string;
  onNewAgent: () => void;
  // Told whether a card of this agent waits on the person.
  onAwaitingPerson?: (agentId: string, waiting: boolean) => void;
}

const requestId = () => `u:${crypto.randomUUID()}`;

// Drawn again only when its own props change: its workspace is drawn again
// whenever an agent's status changes in the tab row, as when a turn starts.
export const ChatView = memo(function ChatView({ sessionId, agentId, agentName, userId, projectId, projectName, visible, keptMessage = "", onNewAgent, onAwaitingPerson }: ChatViewProps) {
  const { t, i18n } = useLingui();
  const link = useChat(sessionId, agentId);
  const known = useAgentChoices();
  const choices = useMemo(() => known?.choices ?? [], [known]);
  const { skills, reload } = useProjectSkills(userId, projectId);
  const skillSheets = useSkillSheets({ userId, projectId, projectName });
  const panels = useProjectPanels();
  const providerPanels = useMemo(() => providerSheets(panels), [panels]);
  const [opError, setOpError] = useState("");
  const [summaryOf, setSummaryOf] = useState<string | null>(null);
  const sticking = useRef(true);
  const escape = useRef<(() => boolean) | null>(null);

  const { conversation, status, policy } = link;
  const locale = i18n.locale;
  // The entries change once per message, the streamed reply at every frame:
  // the entries' items are built and matched against the items shown only
  // when the entries change, and a frame lays the reply over them.
  const previous = useRef<ChatItem[]>([]);
  const settled = useMemo(() => {
    const fresh = settleEntries(conversation.entries);
    return { ...fresh, items: keepUnchanged(previous.current, fresh.items) };
  }, [conversation.entries, locale]);
  const built = useMemo(() => liveItems(settled, conversation, status), [settled, conversation, status]);
  const working = (status === "working" || conversation.run) && status !== "interrupted";
  const hasProvider = status !== "no_provider" && !(known !== null && choices.length === 0);
  const approvalWaiting = (policy?.pending.length ?? 0) > 0;
  const pending = policy?.pending;
  useEffect(() => onAwaitingPerson?.(agentId, approvalWaiting), [onAwaitingPerson, agentId, approvalWaiting]);

  const send = useCallback(
    (op: Record<string, unknown>) =>
      SessionCommands.chatSend(sessionId, agentId, op).catch((failure) => {
        setOpError(commandErrorText(failure));
        throw failure;
      }),
    [sessionId, agentId],
  );
  // Stable, as the composer's other props are while a reply streams: it is
  // not drawn again at every frame.
  const prompt = useCallback((text: string) => send({ op: "prompt", requestId: requestId(), text }), [send]);
  const sendNow = useCallback((text: string) => send({ op: "send_now", requestId: requestId(), text }), [send]);
  const abort = useCallback(() => void send({ op: "abort" }).catch(() => undefined), [send]);
  const onSent = useCallback(() => {
    sticking.current = true;
  }, []);
  // Stable, so that the items they are handed to are not drawn again.
  const retry = useCallback((entryId: string) => void send({ op: "retry_turn", entryId }).catch(() => undefined), [send]);
  const answerCard = useCallback((callId: string, answer: string) => send({ op: "approval_answer", callId, answer }), [send]);
  const approvals = useMemo(() => ({ pending: pending ?? [], onAnswer: answerCard }), [pending, answerCard]);
  const onAct = useCallback(
    (act: NonNullable<EventItem["act"]>) => {
      if (act.op === "show_summary") setSummaryOf(act.entryId);
      else if (act.op === "continue") void send({ op: "continue", entryId: act.entryId }).catch(() => undefined);
      else void send({ op: "retry_task", taskId: act.taskId }).catch(() => undefined);
    },
    [send],
  );

  useEffect(() => {
    if (visible) sticking.current = true;
  }, [visible]);

  const selection = currentSelection(choices, link.model);
  const nameOf = useCallback((id: string | null | undefined) => providerName(id, choices), [choices]);

  // The failing provider's own sign-in sheet; the AI providers tab when its
  // sign-in isn't offered any more.
  const signInAgain = (provider: string | undefined) => {
    const choice = choices.find((one) => one.provider === provider && one.auth === "signin");
    void (choice ? signInRowOf(choice.id) : Promise.resolve(undefined)).then(
      (row) => (row ? providerPanels.signIn(row) : openAccount("providers")),
      () => openAccount("providers"),
    );
  };

  const renderFailure = (turn: TurnItem): ReactNode => {
    const failure = turn.end?.failure ?? null;
    const name = nameOf(failure?.provider);
    const card = failureCard(failure, name, choices, Date.now());
    const other = otherChoice(choices, selection?.choice.id ?? null, failure?.provider);
    const hasAnswer = answerText(turn).trim().length > 0;
    const otherLabel = other?.label ?? "";
    return (
      <div className={cn("flex flex-col gap-2 rounded-lg p-3 text-sm", card.tone === "bad" ? "bg-bad-soft" : "bg-warn-soft")} data-failure-card={failure?.kind ?? "provider_error"}>
        <p className={cn("flex items-center gap-2 font-semibold", card.tone === "bad" ? "text-bad" : "text-warn")}>
          <AlertTriangle size={14} aria-hidden />
          {card.title}
        </p>
        <p className="text-text">{card.signIn ? t`The ${name} sign-in expired or was revoked. Sign in again to carry on.` : failureText(failure, hasAnswer)}</p>
        <div className="flex flex-wrap gap-2">
          {card.signIn && (
            <Button size="small" onClick={() => signInAgain(failure?.provider)}>
              <Trans>Sign in again…</Trans>
            </Button>
          )}
          {card.replaceKey && (
            <Button size="small" type="outlined" onClick={() => openAccount("providers")}>
              <Trans>Replace key…</Trans>
            </Button>
          )}
          {card.retry && turn.input && (
            <Button size="small" type="outlined" disabled={working} onClick={() => retry(turn.input!)}>
              <Trans>Retry</Trans>
            </Button>
          )}
          {other && turn.input && (
            <Button
              size="small"
              type="outlined"
              onClick={() => {
                const model = other.defaultModel ?? other.models?.[0]?.id ?? "";
                send({ op: "set_model", choiceId: other.id, model }).then(() => retry(turn.input!), () => undefined);
              }}
            >
              {t`Use ${otherLabel} instead`}
            </Button>
          )}
        </div>
      </div>
    );
  };

  const tools = useMemo(
    () =>
      hasProvider && (
        <>
          {policy?.taint ? <WebMark send={send} /> : null}
          {policy && <ModeMenu policy={policy} send={send} />}
          <ModelMenu choices={choices} model={link.model} policy={policy} send={send} />
        </>
      ),
    [hasProvider, policy, send, choices, link.model],
  );
  const items = useMemo(() => (previous.current = keepUnchanged(previous.current, built.items, built.settledUpTo)), [built]);
  // Retry and the failure card belong to the last turn, whatever follows it.
  let lastTurn = items.length - 1;
  while (lastTurn >= 0 && items[lastTurn]!.kind !== "turn") lastTurn--;
  return (
    <div
      className="flex h-full min-h-0 flex-col bg-bg"
      data-chat={agentId}
      onKeyDown={(event) => {
        if (event.key === "Escape" && escape.current?.()) {
          event.preventDefault();
          event.stopPropagation();
        }
      }}
    >
      <SkipWarning policy={policy} send={send} />
      <ApprovalsContext.Provider value={approvals}>
        <VirtualColumn
          items={items}
          sticking={sticking}
          label={t`Conversation with ${agentName}`}
          busy={working}
          header={
            <>
              {link.attachError && (
                <div className="flex flex-col gap-2 rounded-lg bg-bad-soft p-3 text-sm" data-chat-attach-error="">
                  <p className="font-semibold text-bad">
                    <Trans>Couldn’t open this conversation</Trans>
                  </p>
                  <p>{link.attachError}</p>
                  <Button size="small" type="outlined" className="self-start" onClick={link.reattach}>
                    <Trans>Try again</Trans>
                  </Button>
                </div>
              )}
              {items.length === 0 && !link.attaching && !link.attachError && <Greeting hasProvider={hasProvider} projectName={projectName} signIns={known?.signIns ?? []} onNewAgent={onNewAgent} />}
            </>
          }
          footer={
            status === "interrupted" && (
              <div className="flex items-center gap-2 rounded-lg bg-warn-soft p-3 text-sm text-warn" data-chat-interrupted="">
                <AlertTriangle size={14} aria-hidden />
                <span className="flex-1">
                  <Trans>The Pellora agent stopped unexpectedly</Trans>
                </span>
                <Button size="small" type="outlined" onClick={link.reattach}>
                  <Trans>Carry on</Trans>
                </Button>
              </div>
            )
          }
          // Only the items that use "working" get it: when a run starts or
          // ends, the others are not drawn again.
          renderItem={(item, index) => {
            switch (item.kind) {
              case "user":
                return <UserView item={item} />;
              case "event":
                return <EventView item={item} working={item.act?.op === "continue" && working} onAct={onAct} />;
              case "approval":
                return <ApprovalView item={item} pending={policy?.pending.includes(item.callId) ?? false} onAnswer={answerCard} />;
              case "turn":
                return (
                  <TurnView
                    turn={item}
                    last={index === lastTurn}
                    working={index === lastTurn && working}
                    awaitingPerson={index === lastTurn && approvalWaiting}
                    providerLabel={nameOf}
                    onRetry={retry}
                    failureCard={index === lastTurn && item.end?.reason === "failed" ? renderFailure(item) : undefined}
                  />
                );
            }
          }}
        />
      </ApprovalsContext.Provider>
      {opError && (
        <div className="mx-3 mt-2 flex items-center gap-2 rounded-md bg-bad-soft px-3 py-2 text-sm text-bad" role="alert" data-chat-op-error="">
          <span className="min-w-0 flex-1">{opError}</span>
          <Button size="small" type="text" icon={<X size={14} aria-hidden />} aria-label={t`Dismiss`} title={t`Dismiss`} onClick={() => setOpError("")} />
        </div>
      )}
      <Composer
        agentName={agentName}
        projectName={projectName}
        empty={items.length === 0}
        visible={visible}
        hasProvider={hasProvider}
        working={working}
        helpers={built.helpers}
        approvalWaiting={approvalWaiting}
        skills={skills}
        reloadSkills={reload}
        openSkills={skillSheets.main}
        prompt={prompt}
        sendNow={sendNow}
        abort={abort}
        escapeRef={escape}
        keptMessage={keptMessage}
        onSent={onSent}
        tools={tools}
      />
      {summaryOf && <SummarySheet entryId={summaryOf} send={send} onClose={() => setSummaryOf(null)} />}
    </div>
  );
});

function Greeting({ hasProvider, projectName, signIns, onNewAgent }: { hasProvider: boolean; projectName: string; signIns: { id: string; name: string; unofficial?: boolean }[]; onNewAgent: () => void }) {
  const { t } = useLingui();
  if (!hasProvider) {
    return (
      <div className="flex flex-col gap-3 py-8" data-chat-greeting="no-provider">
        <p className="text-xs font-medium text-muted">
          <Trans>Pellora agent</Trans>
        </p>
        <h2 className="text-xl font-semibold">
          <Trans>Choose an AI provider to start</Trans>
        </h2>
        <p className="text-sm text-muted">
          <Trans>Add an API key once on this computer, or use a local model. Keys stay in this computer’s credential store.</Trans>
        </p>
        <ProviderSignInCard offers={signIns} onSignIn={() => openAccount("providers")} hint={t`Opens the provider’s page in your browser · no API key needed`} />
        <SurfaceCard className="flex items-center gap-3 p-4">
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="text-sm font-semibold">
              <Trans>Add an API key or a local model</Trans>
            </span>
            <span className="text-xs text-muted">
              <Trans>Anthropic, OpenAI, Gemini, DeepSeek and more, or Ollama on this computer</Trans>
            </span>
          </div>
          <Button size="small" onClick={() => openAccount("providers")}>
            <Trans>Set up in AI providers</Trans>
          </Button>
        </SurfaceCard>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3 py-8" data-chat-greeting="">
      <p className="text-xs font-medium text-muted">
        <Trans>Pellora agent</Trans>
      </p>
      <h2 className="text-xl font-semibold">
        <Trans>What should we work on?</Trans>
      </h2>
      <p className="text-sm text-muted">
        <Trans>It knows {projectName}’s brand context and works in this session’s folder: it reads and writes files there and runs commands; whatever its permissions don’t cover asks you first.</Trans>
      </p>
      <div className="flex flex-wrap gap-2">
        <Badge>{t`Brand context · ${projectName}`}</Badge>
        <Badge>
          <Trans>Session folder</Trans>
        </Badge>
        <Badge>
          <Trans>Panel</Trans>
        </Badge>
      </div>
      <p className="text-xs text-muted">
        <Trans>
          Prefer Claude Code, Codex or your own CLI?{" "}
          <button type="button" className="text-accent underline" onClick={onNewAgent}>
            + New agent
          </button>{" "}
          opens one beside this tab.
        </Trans>
      </p>
    </div>
  );
}
