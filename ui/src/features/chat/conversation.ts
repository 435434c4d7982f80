// The conversation of one chat tab as the native chat state streams it: a
// snapshot to start from, then event lists folded in, one batch per frame.
import { applyStreamUpdate, chatTurnState, type ChatMessage, type ContentBlock, type ChatSnapshot, type StreamUpdate } from "../../app/chat-turn";

export interface Entry {
  id: string;
  kind: string;
  [member: string]: unknown;
}

export interface RunningTool {
  name: string;
  output: string;
  details?: unknown;
}

export interface Conversation {
  entries: Entry[];
  partial: ChatMessage | null;
  tools: Record<string, RunningTool>;
  run: boolean;
  compacting: boolean;
}

export interface StreamEvent {
  type?: unknown;
  [member: string]: unknown;
}

export const EMPTY_CONVERSATION: Conversation = { entries: [], partial: null, tools: {}, run: false, compacting: false };

export function conversationFromSnapshot(snapshot: unknown): Conversation {
  const held = snapshot && typeof snapshot === "object" ? (snapshot as ChatSnapshot<Entry>) : null;
  return chatTurnState<Entry>(held);
}

const isEntry = (value: unknown): value is Entry =>
  !!value && typeof value === "object" && typeof (value as Entry).id === "string" && typeof (value as Entry).kind === "string";

const emptyAssistant = (): ChatMessage => ({ role: "assistant", content: [] });

// Folds event lists in order into a new conversation; the one given is left
// as it was. Ids already present are kept in a set so that an entry that is
// delivered twice (its message's end, then its append) is added once.
export function foldEvents(conversation: Conversation, lists: readonly unknown[][]): Conversation {
  let entries = conversation.entries;
  let known: Set<string> | null = null;
  let { partial, tools, run, compacting } = conversation;
  let toolsCopied = false;
  const ownTools = () => {
    if (!toolsCopied) {
      tools = { ...tools };
      toolsCopied = true;
    }
    return tools;
  };
  // A burst brings thousands of deltas: the partial message and its blocks
  // are copied once per fold, the first time a delta lands on them, and
  // grown in place after that; nothing the caller holds is changed.
  let ownMessage: ChatMessage | null = null;
  const ownBlocks = new Set<ContentBlock>();
  const grow = (change: StreamUpdate) => {
    let message = partial ?? emptyAssistant();
    if (message !== ownMessage) {
      message = { ...message, content: [...message.content] };
      ownMessage = message;
      ownBlocks.clear();
    }
    const index = change.contentIndex ?? 0;
    const field = change.type === "text_delta" ? "text" : "thinking";
    let block = message.content[index];
    if (!block || !ownBlocks.has(block)) {
      block = { ...(block ?? { type: field }) };
      message.content[index] = block;
      ownBlocks.add(block);
    }
    block[field] = (block[field] ?? "") + (change.delta ?? "");
    partial = message;
  };
  const add = (entry: unknown) => {
    if (!isEntry(entry)) return;
    if (!known) known = new Set(entries.map((held) => held.id));
    if (known.has(entry.id)) return;
    if (entries === conversation.entries) entries = [...entries];
    entries.push(entry);
    known.add(entry.id);
    if (entry.kind === "pi.assistant") partial = null;
  };
  for (const events of lists) {
    for (const raw of events) {
      if (!raw || typeof raw !== "object") continue;
      const event = raw as StreamEvent;
      switch (event.type) {
        case "message_start": {
          const message = event.message as ChatMessage | undefined;
          if (message && message.role === "assistant") partial = { ...message, content: Array.isArray(message.content) ? message.content : [] };
          break;
        }
        case "message_update": {
          const changes = Array.isArray(event.changes) ? (event.changes as StreamUpdate[]) : [];
          for (const change of changes) {
            if (!change || typeof change !== "object") continue;
            if (change.type === "text_delta" || change.type === "thinking_delta") grow(change);
            else partial = applyStreamUpdate(partial ?? emptyAssistant(), change);
          }
          if (!partial) partial = emptyAssistant();
          break;
        }
        case "message_end":
        case "entry_appended":
          add(event.entry);
          break;
        case "tool_execution_start":
          if (typeof event.toolCallId === "string" && !event.parentToolCallId) {
            ownTools()[event.toolCallId] = { name: String(event.toolName ?? ""), output: "" };
          }
          break;
        case "tool_execution_update": {
          const id = typeof event.toolCallId === "string" ? event.toolCallId : "";
          const held = tools[id];
          if (!held || (!("output" in event) && !("details" in event))) break;
          ownTools()[id] = updatedTool(held, event);
          break;
        }
        case "tool_execution_end":
          add(event.entry);
          if (typeof event.toolCallId === "string" && event.toolCallId in tools) delete ownTools()[event.toolCallId];
          break;
        case "run_start":
          run = true;
          break;
        case "run_end":
          run = false;
          partial = null;
          tools = {};
          toolsCopied = true;
          break;
        case "compaction_start":
          compacting = true;
          break;
        case "compaction_end":
          compacting = false;
          break;
      }
    }
  }
  return { entries, partial, tools, run, compacting };
}

function updatedTool(held: RunningTool, event: StreamEvent): RunningTool {
  const next = { ...held };
  const output = event.output as { set?: unknown; trimStart?: unknown; append?: unknown } | undefined;
  if (output && typeof output === "object") {
    if (typeof output.set === "string") next.output = output.set;
    else {
      const from = typeof output.trimStart === "number" ? output.trimStart : 0;
      next.output = held.output.slice(from) + (typeof output.append === "string" ? output.append : "");
    }
  }
  if ("details" in event && event.details !== undefined) next.details = event.details;
  return next;
}
