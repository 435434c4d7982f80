// The state of a built-in agent's turn as the chat draws it: the stored
// snapshot it starts from and the streamed changes to the message being
// generated.

export interface ContentBlock {
  type?: string;
  text?: string;
  thinking?: string;
  [key: string]: unknown;
}

export interface ChatMessage {
  role?: string;
  content: ContentBlock[];
  [key: string]: unknown;
}

export interface RunningTool {
  name: string;
  output: string;
}

export interface ChatTurnState<Entry = unknown> {
  entries: Entry[];
  partial: ChatMessage | null;
  tools: Record<string, RunningTool>;
  run: boolean;
  compacting: boolean;
}

export interface ChatSnapshot<Entry = unknown> {
  entries?: Entry[];
  generation?: { message?: ChatMessage | null } | null;
  tools?: Record<string, { name: string; output?: string | null; status?: string }>;
  run?: unknown;
  compactions?: unknown[];
}

export function chatTurnState<Entry>(snapshot: ChatSnapshot<Entry> | null | undefined): ChatTurnState<Entry> {
  if (!snapshot) return { entries: [], partial: null, tools: {}, run: false, compacting: false };
  const tools: Record<string, RunningTool> = {};
  for (const [id, tool] of Object.entries(snapshot.tools ?? {})) {
    if (tool.status === "running") tools[id] = { name: tool.name, output: tool.output ?? "" };
  }
  return {
    entries: [...(snapshot.entries ?? [])],
    partial: snapshot.generation?.message ?? null,
    tools,
    run: snapshot.run !== undefined && snapshot.run !== null,
    compacting: (snapshot.compactions?.length ?? 0) > 0,
  };
}

export interface StreamUpdate {
  type: string;
  message?: ChatMessage;
  contentIndex?: number;
  block?: ContentBlock;
  delta?: string;
}

// Returns a new message; the one given is left as it was, since the chat
// keeps it in React state.
export function applyStreamUpdate(message: ChatMessage, update: StreamUpdate): ChatMessage {
  const index = update.contentIndex ?? 0;
  const withBlock = (block: ContentBlock) => {
    const content = [...message.content];
    content[index] = block;
    return { ...message, content };
  };
  switch (update.type) {
    case "message":
      return update.message ?? message;
    case "text_start":
    case "thinking_start":
    case "toolcall_start":
    case "block":
      return update.block ? withBlock(update.block) : message;
    case "text_delta": {
      const block = message.content[index] ?? { type: "text" };
      return withBlock({ ...block, text: (block.text ?? "") + (update.delta ?? "") });
    }
    case "thinking_delta": {
      const block = message.content[index] ?? { type: "thinking" };
      return withBlock({ ...block, thinking: (block.thinking ?? "") + (update.delta ?? "") });
    }
    default:
      return message;
  }
}

export function lastLine(text: string): string {
  const trimmed = text.trimEnd();
  return trimmed.slice(trimmed.lastIndexOf("\n") + 1);
}
