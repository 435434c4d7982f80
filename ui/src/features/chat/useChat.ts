// One chat tab's link to its agent: subscribe to the agent-turn hub, attach,
// then take the numbered payloads in order, folding event lists into the
// conversation once per animation frame. A gap attaches anew.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { commandErrorText } from "../../app/helpers";
import { SessionCommands } from "../sessions/commands";
import { agentTurnHub } from "../sessions/event-hub";
import { EMPTY_CONVERSATION, conversationFromSnapshot, type Conversation } from "./conversation";
import { applyFrame, type Change } from "./frame";
import type { AgentModelRef } from "./models";
import { attachedSnapshot, judgeEvents, newerPolicy, positionOf, readPolicy, takesSnapshot, type Policy, type Position } from "./sync";

export interface ChatLink {
  conversation: Conversation;
  status: string;
  model: AgentModelRef | null;
  policy: Policy | null;
  // The agent's last error, as its status reports it.
  error: string;
  attachError: string;
  attaching: boolean;
}

const ATTACHED_MARK = "chat attach answered";

const INITIAL: ChatLink = { conversation: EMPTY_CONVERSATION, status: "", model: null, policy: null, error: "", attachError: "", attaching: true };

type Payload = { kind?: unknown; gen?: unknown; seq?: unknown; [member: string]: unknown };

const readModel = (value: unknown): AgentModelRef | null => (value && typeof value === "object" ? (value as AgentModelRef) : null);

export function useChat(sessionId: string, agentId: string): ChatLink & { reattach: () => void } {
  const [link, setLink] = useState<ChatLink>(INITIAL);
  const position = useRef<Position | null>(null);
  const kept = useRef<Payload[] | null>(null);
  const waiting = useRef<unknown[][]>([]);
  // Status and policy changes wait for the same frame as the events: a turn
  // starting brings its status and its first events together, and they are
  // drawn once, not once each.
  const changes = useRef<Change<ChatLink>[]>([]);
  const frame = useRef(0);
  const stopHub = useRef<(() => void) | null>(null);
  const round = useRef(0);
  const attachRef = useRef<() => void>(() => {});

  const flush = useCallback(() => {
    frame.current = 0;
    const lists = waiting.current;
    const changed = changes.current;
    waiting.current = [];
    changes.current = [];
    if (!lists.length && !changed.length) return;
    // Drawn inside this frame: scheduled as a task of its own, the drawing
    // waited behind the next batches of events and their frame was lost.
    flushSync(() => setLink((held) => applyFrame(held, changed, lists)));
  }, []);
  const inFrame = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(flush);
  }, [flush]);

  const handle = useCallback(
    (payload: Payload) => {
      switch (payload.kind) {
        case "status":
          changes.current.push((held) => ({ ...held, status: String(payload.status ?? ""), model: readModel(payload.model), error: typeof payload.error === "string" ? payload.error : "" }));
          return inFrame();
        case "policy": {
          const next = readPolicy(payload.policy);
          changes.current.push((held) => ({ ...held, policy: newerPolicy(held.policy, next) }));
          return inFrame();
        }
        case "snapshot": {
          const at = positionOf(payload);
          if (!takesSnapshot(position.current, at)) return;
          position.current = at;
          waiting.current = [];
          const conversation = conversationFromSnapshot(payload.snapshot);
          setLink((held) => ({ ...held, conversation }));
          return;
        }
        case "events": {
          const at = positionOf(payload);
          const verdict = judgeEvents(position.current, at);
          if (verdict === "ignore") return;
          if (verdict === "reattach") return attachRef.current();
          position.current = at;
          waiting.current.push(Array.isArray(payload.events) ? payload.events : []);
          inFrame();
        }
      }
    },
    [inFrame],
  );

  const attach = useCallback(() => {
    const mine = ++round.current;
    stopHub.current?.();
    stopHub.current = null;
    kept.current = [];
    setLink((held) => ({ ...held, attaching: true }));
    const hear = (payload: unknown) => {
      if (mine !== round.current) return;
      const value = (payload ?? {}) as Payload;
      if (kept.current) kept.current.push(value);
      else handle(value);
    };
    void agentTurnHub
      .subscribe(sessionId, agentId, hear)
      .then((stop) => {
        if (mine !== round.current) return stop();
        stopHub.current = stop;
        return SessionCommands.chatAttach(sessionId, agentId, true);
      })
      .then((answer) => {
        if (mine !== round.current || answer === undefined) return answer;
        // The snapshot went ahead as an event, heard since the subscription:
        // it is taken from there. Should it be missing, it is asked for in
        // the answer.
        const snapshot = attachedSnapshot((answer ?? {}) as Payload, kept.current ?? []);
        if (snapshot !== undefined) return { ...(answer as Payload), snapshot };
        return SessionCommands.chatAttach(sessionId, agentId);
      })
      .then(
        (answer) => {
          if (mine !== round.current || answer === undefined) return;
          // On the page's timeline (the inspector, the chat bench): what
          // follows is the page's own work to show the conversation.
          performance.mark(ATTACHED_MARK);
          const value = (answer ?? {}) as Payload;
          position.current = positionOf(value);
          waiting.current = [];
          changes.current = [];
          setLink((held) => ({
            conversation: conversationFromSnapshot(value.snapshot),
            status: String(value.status ?? ""),
            model: readModel(value.model),
            policy: readPolicy(value.policy),
            error: held.error,
            attachError: "",
            attaching: false,
          }));
          const held = kept.current ?? [];
          kept.current = null;
          for (const payload of held) handle(payload);
        },
        (failure) => {
          if (mine !== round.current) return;
          kept.current = null;
          position.current = null;
          setLink((held) => ({ ...held, attachError: commandErrorText(failure), attaching: false }));
        },
      );
  }, [sessionId, agentId, handle]);
  attachRef.current = attach;

  useEffect(() => {
    attach();
    return () => {
      round.current++;
      stopHub.current?.();
      stopHub.current = null;
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [attach]);

  return { ...link, reattach: attach };
}
