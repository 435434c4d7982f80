// How a turn is laid out and labelled: the split into the work before the
// answer and the answer itself, durations, times and the failure card.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { Failure, Segment, TurnItem } from "./items";

export interface TurnSplit {
  before: Segment[];
  after: Segment[];
}

// The answer is the text of the last reply that thought or wrote, from its
// first text on, unless steps follow it.
export function splitTurn(segs: Segment[]): TurnSplit {
  let reply = -1;
  for (const seg of segs) if (seg.kind !== "steps") reply = seg.reply;
  const start = segs.findIndex((seg) => seg.kind === "text" && seg.reply === reply);
  if (start < 0 || segs.slice(start).some((seg) => seg.kind === "steps")) return { before: segs, after: [] };
  return {
    before: segs.slice(0, start),
    after: segs.slice(start).filter((seg) => seg.kind === "text" && seg.reply === reply),
  };
}

export function durationText(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  if (seconds < 60) return t`${seconds} s`;
  const minutes = Math.round(seconds / 60);
  return t`${minutes} min`;
}

export function clockTime(at: number | null | undefined): string {
  if (typeof at !== "number") return "";
  const date = new Date(at);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export function answerText(turn: TurnItem): string {
  return splitTurn(turn.segs)
    .after.map((seg) => (seg.kind === "steps" ? "" : seg.text))
    .join("\n\n");
}

export interface ProviderChoiceRef {
  id: string;
  label: string;
  provider: string;
  auth?: string;
  defaultModel?: string | null;
  models?: { id: string }[];
}

// The name shown for a provider id.
export function providerName(id: string | null | undefined, choices: ProviderChoiceRef[], catalogue: Record<string, string> = {}): string {
  if (!id) return t`The provider`;
  const own = choices.filter((choice) => choice.provider === id);
  if (own.length === 1) return own[0]!.label;
  return catalogue[id] ?? own[0]?.label ?? id;
}

export type Tone = "warn" | "bad";

export interface FailureCard {
  title: string;
  tone: Tone;
  signIn: boolean;
  replaceKey: boolean;
  retry: boolean;
}

export function failureCard(failure: Failure | null, name: string, choices: ProviderChoiceRef[], now: number): FailureCard {
  const kind = failure?.kind || "provider_error";
  const own = choices.filter((choice) => choice.provider === failure?.provider);
  if (kind === "key_rejected" && own.length === 1 && own[0]!.auth === "signin") {
    return { title: t`${name} signed you out`, tone: "bad", signIn: true, replaceKey: false, retry: true };
  }
  const card = (title: string, tone: Tone): FailureCard => ({ title, tone, signIn: false, replaceKey: kind === "key_rejected", retry: kind !== "declined" });
  switch (kind) {
    case "limit_reached": {
      const resetAt = typeof failure?.resetAt === "number" ? failure.resetAt : null;
      if (resetAt === null) return card(t`${name}’s rate limit is reached`, "warn");
      const mins = Math.ceil((resetAt - now) / 60000);
      if (mins <= 1) return card(t`${name}’s rate limit is reached · try again in 1 min`, "warn");
      if (mins < 60) return card(t`${name}’s rate limit is reached · try again in ${mins} min`, "warn");
      const at = clockTime(resetAt);
      return card(t`${name}’s rate limit is reached · try again at ${at}`, "warn");
    }
    case "key_rejected":
      return card(t`${name} rejected the key`, "bad");
    case "unreachable":
      return card(t`Couldn’t reach ${name}`, "warn");
    case "declined":
      return card(t`${name} declined this request`, "bad");
    default:
      return card(t`${name} returned an error`, "bad");
  }
}

export function failureText(failure: Failure | null, hasAnswer: boolean): string {
  const message = failure?.message || t`The turn stopped with an error.`;
  return hasAnswer ? `${message} ${t`The answer stopped part-way; what it wrote stays.`}` : message;
}

// Another choice to try: neither the current one nor one of the failing
// provider.
export function otherChoice(choices: ProviderChoiceRef[], currentId: string | null, failingProvider: string | undefined): ProviderChoiceRef | null {
  return choices.find((choice) => choice.id !== currentId && choice.provider !== failingProvider) ?? null;
}
