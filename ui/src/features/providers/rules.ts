// The providers screens' texts and choices that need no page: how a provider
// is reached, its status, the add sheet's list, sign-in addresses and the
// result lines of removal and sign-out.
import { t, plural } from "@lingui/core/macro";
import "../../i18n/i18n";
import { formatLocale } from "../../i18n/i18n";
import type { Tone } from "../../kit";
import { isCodex, isSignIn, type CatalogRow, type CodexLimits, type ProviderRow, type ProvidersState, type RoleWord } from "./types";

// A failed command: its own message, else the text it failed with.
export function commandErrorMessage(failure: unknown): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string" && message.trim()) return message;
  }
  if (typeof failure === "string" && failure.trim()) return failure;
  return t`Something went wrong on this computer. Try again.`;
}

export const shortDate = (ms: number) => new Intl.DateTimeFormat(formatLocale(), { day: "numeric", month: "short" }).format(ms);
export const clock = (ms: number) => new Intl.DateTimeFormat(formatLocale(), { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(ms);

const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

export const catalogRow = (state: Pick<ProvidersState, "catalog">, kind: string): CatalogRow | undefined => state.catalog.find((row) => row.id === kind);

const masked = (last4: string | null) => (last4 ? ` · ••••${last4}` : "");

// One line on how the provider is reached.
export function howText(row: ProviderRow, catalog: CatalogRow[]): string {
  const name = row.name;
  if (isSignIn(row)) return t`Sign in with ${name}`;
  if (isCodex(row)) return t`ChatGPT account · through the Codex CLI`;
  if (row.kind === "custom") return (row.baseUrl || t`Custom endpoint`) + masked(row.last4);
  if (catalog.find((entry) => entry.id === row.kind)?.needsKey === false) return t`Running on this computer`;
  return t`API key` + masked(row.last4);
}

export const howFirstPart = (row: ProviderRow, catalog: CatalogRow[]) => howText(row, catalog).split(" · ")[0]!;

export interface StatusLine {
  text: string;
  tone: Tone;
}

export function statusLine(row: ProviderRow, now: number = Date.now()): StatusLine {
  const error = row.lastError;
  if (row.status === "bad") {
    if (!error) return { text: t`Key rejected`, tone: "bad" };
    const time = clock(error.at ?? now);
    return { text: error.kind === "signed_out" ? t`Signed out · ${time}` : t`Key rejected · ${time}`, tone: "bad" };
  }
  if (error?.kind === "limit_reached" && (error.resetAt == null || error.resetAt > now)) {
    if (error.resetAt == null) return { text: t`Limit reached`, tone: "bad" };
    const time = clock(error.resetAt);
    return { text: t`Limit reached · resets ${time}`, tone: "bad" };
  }
  if (isSignIn(row)) {
    const date = shortDate(row.addedAt);
    return { text: t`Signed in · ${date}`, tone: "ok" };
  }
  if (isCodex(row)) return { text: t`Signed in · Codex CLI`, tone: "ok" };
  if (row.status === "untested") return { text: t`Not tested yet`, tone: "neutral" };
  if (row.testedAt != null) {
    // A test from today says its time, so that testing again shows.
    if (sameDay(row.testedAt, now)) {
      const time = clock(row.testedAt);
      return { text: t`Works · tested ${time}`, tone: "ok" };
    }
    const date = shortDate(row.testedAt);
    return { text: t`Works · tested ${date}`, tone: "ok" };
  }
  return { text: t`Works`, tone: "ok" };
}

// What a role row says about a provider that can't run.
export const brokenText = (row: ProviderRow) => (row.lastError?.kind === "signed_out" ? t`Can’t run · signed out` : t`Can’t run · key rejected`);

export function roleTitle(role: RoleWord): string {
  if (role === "agent") return t`Agent work`;
  if (role === "image") return t`Image generation`;
  return t`Video and speech`;
}

export function roleDescription(role: RoleWord): string {
  if (role === "agent") return t`Runs the Pellora agent in Sessions. Agent CLIs you bring, like Claude Code, keep their own sign-in.`;
  if (role === "image") return t`Makes images any agent asks Pellora for, including Claude Code or Codex in a terminal.`;
  return t`Optional. Used when an agent asks Pellora for a clip or a voice-over.`;
}

// The words of the "Can do" chips.
export function abilityLabel(word: string): string {
  if (word === "agent") return t`Agent work`;
  if (word === "image") return t`Images`;
  if (word === "video") return t`Video`;
  if (word === "speech") return t`Speech`;
  return word;
}

export const IMAGE_SHAPES = ["9:16", "1:1", "16:9"] as const;
export const DEFAULT_SHAPE = "9:16";

export function shapeLabel(shape: string): string {
  if (shape === "9:16") return t`9:16 · 1080×1920 · TikTok, Reels, Shorts`;
  if (shape === "1:1") return t`1:1 · 1080×1080`;
  if (shape === "16:9") return t`16:9 · 1920×1080`;
  return shape;
}

export interface AddOption {
  value: string;
  label: string;
  disabled: boolean;
}

const GROUP_RANK: Record<string, number> = { popular: 0, media: 1, local: 2, more: 2 };
export const CUSTOM_OPTION = "custom";

// The "Use an API key" list: catalogue rows not already offered as found on
// this computer, popular first, then media, then local and more together.
// A kind added by key can't be added again; a sign-in of the same service
// doesn't count.
export function apiKeyOptions(state: ProvidersState, found: string[]): AddOption[] {
  const rank = (row: CatalogRow) => GROUP_RANK[row.group] ?? 2;
  const rows = state.catalog.filter((row) => !found.includes(row.id)).sort((a, b) => rank(a) - rank(b));
  const options = rows.map((row) => {
    const added = state.providers.some((p) => p.kind === row.id && !isSignIn(p));
    const unsupported = row.proto === "none";
    const suffix = added ? t` · added` : unsupported ? t` · not yet` : "";
    return { value: row.id, label: row.name + suffix, disabled: added || unsupported };
  });
  return [...options, { value: CUSTOM_OPTION, label: t`Other · a custom endpoint`, disabled: false }];
}

// Catalogue rows detected on this computer, in catalogue order.
export const foundRows = (state: ProvidersState, found: string[]) => state.catalog.filter((row) => found.includes(row.id));

// Model ids typed by hand: white space and commas both separate them.
export const splitModels = (text: string) => text.split(/[\s,]+/).filter(Boolean);

// The roles a catalogue sheet offers: what the row can do, narrowed after a
// passing test to what the key turned out to serve.
export function offeredRoles(row: CatalogRow, tested?: { models: string[]; imageModels: string[] }): RoleWord[] {
  const roles = row.can.filter((word): word is RoleWord => word === "agent" || word === "image");
  if (!tested) return roles;
  return roles.filter((role) => (role === "agent" ? tested.models.length > 0 || row.can.includes("agent") : tested.imageModels.length > 0));
}

export const unsetRoles = (state: ProvidersState, roles: RoleWord[]) => roles.filter((role) => !state.roles[role]);

// A sign-in page is opened only over https, or over http on this computer.
const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);
export function isOpenableUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && LOOPBACK.has(url.hostname);
}

const withFullStop = (text: string) => (/[.!?]$/.test(text) ? text : `${text}.`);

export function signInErrorText(code: string, message: string, host: string): string {
  if (code === "timeout") return t`The browser didn’t come back to Pellora within 5 minutes, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.`;
  if (code === "expired") return t`The code expired before it was approved, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.`;
  const said = message.trim();
  if (!said) return t`${host} didn’t finish the sign-in. Nothing was saved.`;
  const sentence = withFullStop(said);
  return t`${sentence} Nothing was saved.`;
}

const OWNERS: Record<string, string> = {
  openai: "OpenAI",
  "openai-codex": "OpenAI",
  anthropic: "Anthropic",
  "github-copilot": "GitHub",
  xai: "xAI",
  "kimi-coding": "Moonshot",
  openrouter: "OpenRouter",
};
export const serviceOwner = (id: string, name: string) => OWNERS[id] ?? name;

const roleList = (roles: string[]) =>
  new Intl.ListFormat(formatLocale(), { type: "conjunction" }).format(roles.map((role) => roleTitle(role as RoleWord)));

export function removedText(name: string, cleared: string[], cancelled: number): string {
  const roles = roleList(cleared);
  const gone = cleared.length > 0 ? t`${name} is gone from this computer; ${roles} has no provider now.` : t`${name} is gone from this computer.`;
  if (cancelled <= 0) return gone;
  return `${gone} ${plural(cancelled, { one: "# image request was cancelled.", other: "# image requests were cancelled." })}`;
}

export function signedOutText(name: string, cleared: string[]): string {
  const roles = roleList(cleared);
  return cleared.length > 0 ? t`${name} is signed out on this computer; ${roles} has no provider now.` : t`${name} is signed out on this computer.`;
}

export function codexLimitText(limits: CodexLimits): string {
  const used = Math.round(limits.usedPercent ?? 0);
  const hours = limits.windowMins != null ? Math.round(limits.windowMins / 60) : null;
  const share = hours !== null ? t`${used}% of the ${hours}-hour limit used` : t`${used}% of the current limit used`;
  if (limits.resetsAt == null) return share;
  const time = clock(limits.resetsAt);
  return `${share} · ${t`resets at ${time}`}`;
}

export const codexVersion = (version: string) => version.replace(/^codex-cli/, "").trim();
export const planBadge = (plan: string) => `ChatGPT ${plan.charAt(0).toUpperCase()}${plan.slice(1)}`;

export function footerText(state: ProvidersState): string {
  const store = state.store;
  return state.providers.some(isSignIn)
    ? t`Keys and sign-ins are kept in ${store} on this computer. They never reach Pellora’s servers, session folders or the agents’ terminals. Pellora doesn’t meter or resell AI usage; each provider bills you directly.`
    : t`Keys are kept in ${store} on this computer. They never reach Pellora’s servers, session folders or the agents’ terminals. Pellora doesn’t meter or resell AI usage; each provider bills you directly.`;
}
