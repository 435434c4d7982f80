// The catalogue of outside parties' marks and the monogram codes that name
// them. Drawings come from the simple-icons package (CC0-1.0) where it has
// the brand; the others have no drawing and show their monogram.
import {
  siAnthropic,
  siClaude,
  siClaudecode,
  siDeepseek,
  siElevenlabs,
  siFacebook,
  siGithubcopilot,
  siGooglegemini,
  siCursor,
  siHuggingface,
  siKimi,
  siLmstudio,
  siMinimax,
  siMistralai,
  siOllama,
  siOpencode,
  siOpenrouter,
  siPi,
  siQwen,
  siReplicate,
  siThreads,
  siTiktok,
  siVercel,
  siX,
  siYoutube,
  siZdotai,
} from "simple-icons";

export interface MarkRecord {
  viewBox: string;
  body: string;
  bleed?: boolean;
}

type Icon = { path: string };
const drawn = (icon: Icon): MarkRecord => ({ viewBox: "0 0 24 24", body: `<path fill="currentColor" d="${icon.path}"/>` });

// Every key of the catalogue, with its drawing when one is shipped.
export const MARKS: Record<string, MarkRecord | null> = {
  "claude-code": drawn(siClaudecode),
  codex: null,
  "gemini-cli": null,
  opencode: drawn(siOpencode),
  pi: drawn(siPi),
  "oh-my-pi": null,
  grok: null,
  cursor: drawn(siCursor),
  copilot: drawn(siGithubcopilot),
  amp: null,
  factory: null,
  openai: null,
  anthropic: drawn(siAnthropic),
  claude: drawn(siClaude),
  gemini: drawn(siGooglegemini),
  openrouter: drawn(siOpenrouter),
  deepseek: drawn(siDeepseek),
  zai: drawn(siZdotai),
  kimi: drawn(siKimi),
  minimax: drawn(siMinimax),
  qwen: drawn(siQwen),
  xai: null,
  ollama: drawn(siOllama),
  lmstudio: drawn(siLmstudio),
  fal: null,
  replicate: drawn(siReplicate),
  elevenlabs: drawn(siElevenlabs),
  mistral: drawn(siMistralai),
  groq: null,
  together: null,
  fireworks: null,
  cerebras: null,
  vercel: drawn(siVercel),
  huggingface: drawn(siHuggingface),
  bedrock: null,
  azure: null,
  tiktok: drawn(siTiktok),
  facebook: drawn(siFacebook),
  threads: drawn(siThreads),
  youtube: drawn(siYoutube),
  x: drawn(siX),
};

// Marks without a drawing of their own show the first code that names them.
export const CODES: Record<string, string> = {
  CC: "claude-code",
  CX: "codex",
  GM: "gemini-cli",
  OC: "opencode",
  OZ: "opencode",
  PI: "pi",
  OM: "oh-my-pi",
  GK: "grok",
  CU: "cursor",
  CP: "copilot",
  GH: "copilot",
  AM: "amp",
  DR: "factory",
  OA: "openai",
  GP: "openai",
  AN: "anthropic",
  CL: "claude",
  GA: "gemini",
  OR: "openrouter",
  DS: "deepseek",
  Z: "zai",
  KI: "kimi",
  MM: "minimax",
  QW: "qwen",
  XA: "xai",
  OL: "ollama",
  LM: "lmstudio",
  FA: "fal",
  RP: "replicate",
  EL: "elevenlabs",
  MI: "mistral",
  GQ: "groq",
  TG: "together",
  FW: "fireworks",
  CB: "cerebras",
  VC: "vercel",
  HF: "huggingface",
  AB: "bedrock",
  AZ: "azure",
};

export const PLATFORMS: Record<string, { code: string; name: string }> = {
  tiktok: { code: "TT", name: "TikTok" },
  facebook: { code: "FB", name: "Facebook" },
  threads: { code: "TH", name: "Threads" },
  youtube: { code: "YT", name: "YouTube" },
  x: { code: "X", name: "X" },
};

export function resolveBrand(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  if (Object.hasOwn(CODES, value)) return CODES[value];
  return Object.hasOwn(MARKS, value) ? value : undefined;
}

export function monogramOf(key: string): string {
  const code = Object.keys(CODES).find((c) => CODES[c] === key);
  return code ?? key.slice(0, 2).toUpperCase();
}

// Ids inside a drawing made unique to one tile.
export function instanceBody(body: string, instanceId: string): string {
  const prefix = instanceId.replace(/[^A-Za-z0-9_-]/g, "");
  return body.replace(/\$ID(\d+)/g, (_, n: string) => `${prefix}-${n}`);
}
