// The answer assistants as the answers screens show them: a fixed order, a
// display name and a two-letter mark, and the way each one really answered.

export const ASSISTANT_ORDER = ["chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"] as const;

const NAMES: Record<string, string> = { chatgpt: "ChatGPT", claude: "Claude", gemini: "Gemini", grok: "Grok", perplexity: "Perplexity", deepseek: "DeepSeek" };
const MARKS: Record<string, string> = { chatgpt: "GP", claude: "CL", gemini: "GE", grok: "GR", perplexity: "PX", deepseek: "DS" };

// Unknown ids sort after the known ones, keeping their own order.
export function assistantRank(id: string): number {
  const at = (ASSISTANT_ORDER as readonly string[]).indexOf(id);
  return at === -1 ? ASSISTANT_ORDER.length : at;
}

export function inAssistantOrder<T>(items: readonly T[], idOf: (item: T) => string): T[] {
  return [...items].sort((a, b) => assistantRank(idOf(a)) - assistantRank(idOf(b)));
}

export const assistantName = (id: string) => NAMES[id] ?? id;
export const assistantMark = (id: string) => MARKS[id] ?? id.slice(0, 2).toUpperCase();

export interface AnsweringMode {
  mode?: string;
  searched?: boolean | null;
  auth?: string;
}

// Web search only counts when the assistant really searched.
export const usedMode = (a: AnsweringMode): "web" | "knowledge" => (a.mode === "web" && a.searched !== false ? "web" : "knowledge");

// Answers of one line in a trend were given the same way.
export const lineKey = (a: AnsweringMode) => usedMode(a) + (a.auth === "signin" ? ":signin" : "");
