// The model menu's rules: the short list of a choice's models (the newest of
// each series), pins, the current selection and the effort levels.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export interface ModelChoice {
  id: string;
  name: string;
  chat?: boolean;
  thinkingLevels?: string[];
}

export interface AgentChoice {
  id: string;
  label: string;
  provider: string;
  auth: string;
  unofficial: boolean;
  defaultModel: string | null;
  models: ModelChoice[];
}

export interface AgentModelRef {
  choiceId?: string;
  model?: string;
  effort?: string;
}

export type Pins = Record<string, string[]>;

interface Parsed {
  id: string;
  family: string;
  series: string;
  versions: number[];
  tagged: boolean;
  alias: boolean;
  date: string | null;
}

const TAG_SUFFIXES = new Set(["batch", "free", "extended", "beta", "nitro", "floor", "thinking", "online", "exacto"]);
const TAG_PARTS = new Set(["preview", "exp", "experimental", "latest", "beta", "alpha"]);
const SIZE = /^(?:[a-z]?\d+(?:\.\d+)?b|\d+x\d+b)$/;

export function parseModelId(id: string): Parsed {
  let lower = id.toLowerCase();
  let tagged = false;
  let alias = false;
  if (lower.startsWith("~")) {
    tagged = alias = true;
    lower = lower.slice(1);
  }
  const slash = lower.lastIndexOf("/");
  const prefix = slash >= 0 ? lower.slice(0, slash).replace(/^~/, "") : "";
  let name = lower.slice(slash + 1);
  const colon = name.lastIndexOf(":");
  if (colon >= 0) {
    const suffix = name.slice(colon + 1);
    name = name.slice(0, colon);
    if (TAG_SUFFIXES.has(suffix)) tagged = true;
    else if (suffix !== "latest" && !/^\d+$/.test(suffix)) name = `${name}-${suffix}`;
  }
  const words: string[] = [];
  const versions: number[] = [];
  let date: string | null = null;
  outer: for (const token of name.split(/[-_:\s]+/).filter(Boolean)) {
    if (SIZE.test(token)) {
      words.push(token);
      continue;
    }
    for (const part of token.split(".")) {
      if (TAG_PARTS.has(part)) {
        tagged = true;
        if (part === "latest") alias = true;
        break outer;
      }
      if (/^\d{4,}$/.test(part)) {
        date = part;
        break outer;
      }
      for (const run of part.match(/\d+|[a-z]+/g) ?? []) {
        if (/^\d/.test(run)) versions.push(Number(run));
        else words.push(run);
      }
    }
  }
  const firstWord = words.find((word) => !SIZE.test(word)) ?? "";
  return {
    id,
    family: `${prefix}/${firstWord}`,
    series: `${prefix}/${[...new Set(words)].sort().join(" ")}`,
    versions,
    tagged,
    alias,
    date,
  };
}

function compareVersions(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const diff = (a[i] ?? -1) - (b[i] ?? -1);
    if (diff) return diff;
  }
  return 0;
}

// Positive when a is the better model of its series.
function better(a: Parsed, b: Parsed): number {
  return (
    compareVersions(a.versions, b.versions) ||
    Number(b.tagged) - Number(a.tagged) ||
    Number(b.date !== null) - Number(a.date !== null) ||
    (a.date && b.date ? a.date.localeCompare(b.date) : 0) ||
    b.id.length - a.id.length
  );
}

export function shortList(choice: AgentChoice, pins: Pins, currentModel: string | null): string[] {
  const bests = new Map<string, Parsed>();
  for (const model of choice.models) {
    if (model.chat === false) continue;
    const parsed = parseModelId(model.id);
    const held = bests.get(parsed.series);
    if (!held || better(parsed, held) > 0) bests.set(parsed.series, parsed);
  }
  const topVersion = new Map<string, number>();
  const familyHasPlain = new Set<string>();
  for (const best of bests.values()) {
    const first = best.versions[0] ?? -1;
    topVersion.set(best.family, Math.max(topVersion.get(best.family) ?? -1, first));
    if (!best.alias) familyHasPlain.add(best.family);
  }
  const kept = new Set<string>();
  for (const best of bests.values()) {
    const first = best.versions[0] ?? -1;
    if (first <= (topVersion.get(best.family) ?? -1) - 2) continue;
    if (best.alias && familyHasPlain.has(best.family)) continue;
    kept.add(best.id);
  }
  for (const pinned of pins[choice.id] ?? []) kept.add(pinned);
  if (choice.defaultModel) kept.add(choice.defaultModel);
  if (currentModel) kept.add(currentModel);
  return choice.models.filter((model) => kept.has(model.id)).map((model) => model.id);
}

export function readPins(value: unknown): Pins {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const entries = Object.entries(value as Record<string, unknown>);
  if (!entries.every(([, ids]) => Array.isArray(ids) && ids.every((id) => typeof id === "string"))) return {};
  return value as Pins;
}

export function togglePin(pins: Pins, choiceId: string, modelId: string): Pins {
  const held = pins[choiceId] ?? [];
  const next = held.includes(modelId) ? held.filter((id) => id !== modelId) : [...held, modelId];
  const { [choiceId]: _dropped, ...rest } = pins;
  return next.length ? { ...rest, [choiceId]: next } : rest;
}

export function effortLevels(model: ModelChoice | undefined): string[] {
  const levels = (model?.thinkingLevels ?? []).filter((level) => level !== "minimal");
  return levels.length >= 2 ? levels : [];
}

export function effortLabel(level: string): string {
  switch (level) {
    case "off":
      return t`Off`;
    case "minimal":
      return t`Minimal`;
    case "low":
      return t`Low`;
    case "medium":
      return t`Medium`;
    case "high":
      return t`High`;
    case "xhigh":
      return t`Extra high`;
    case "max":
      return t`Max`;
    default:
      return level;
  }
}

// Where the slider starts: the current effort, else "off" when offered,
// else the first level.
export function sliderStart(levels: string[], effort: string): string {
  if (levels.includes(effort)) return effort;
  return levels.includes("off") ? "off" : (levels[0] ?? "off");
}

export interface Selection {
  choice: AgentChoice;
  model: ModelChoice;
  effort: string;
}

export function currentSelection(choices: AgentChoice[], ref: AgentModelRef | null): Selection | null {
  const choice = choices.find((held) => held.id === ref?.choiceId) ?? choices[0];
  if (!choice) return null;
  const own = choice.id === ref?.choiceId;
  const id = (own && ref?.model) || choice.defaultModel || choice.models[0]?.id || "";
  const model = choice.models.find((held) => held.id === id) ?? { id, name: id };
  const effort = own && ref?.model === model.id && ref?.effort ? ref.effort : "off";
  return { choice, model, effort };
}

export function monogram(label: string, catalogue?: string): string {
  if (catalogue) return catalogue;
  const letters = label.replace(/[^\p{L}\p{N}]/gu, "").slice(0, 2).toUpperCase();
  return letters || "AI";
}

export function readChoices(answer: unknown): AgentChoice[] {
  const raw = answer && typeof answer === "object" ? (answer as { choices?: unknown }).choices : null;
  return Array.isArray(raw) ? (raw as AgentChoice[]).filter((choice) => choice && typeof choice.id === "string") : [];
}
