// Rules of the session list and sheets that don't need a screen: the state
// order, relative times, folder sizes and the placeholder name.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { SessionListEntry } from "./types";

// Sorting by state: open with someone waiting first, then open, then those
// that can resume, then closed.
export function stateRank(entry: Pick<SessionListEntry, "state" | "waiting">): number {
  if (entry.state === "open") return entry.waiting > 0 ? 0 : 1;
  return entry.state === "quit" ? 2 : 3;
}

// Younger than this, a time reads "just now": a word, where the others are numbers.
const JUST_NOW_MS = 45_000;

export function relativeTime(at: number, now: number, locale: string): string {
  const seconds = (now - at) / 1000;
  if (now - at < JUST_NOW_MS) return t`just now`;
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (seconds < 3600) return t`${minutes} min ago`;
  const hours = Math.floor(seconds / 3600);
  if (seconds < 86400) return t`${hours} h ago`;
  return new Intl.DateTimeFormat(locale, { dateStyle: "short" }).format(at);
}

export function folderSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.floor(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The day and minute a placeholder name holds: "14 Dec" and "09:05".
function dateAndTime(at: Date | number, locale: string): { date: string; time: string } {
  return {
    date: new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(at),
    time: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at),
  };
}

// "New session · 14 Dec, 09:05" in the interface's language.
export function placeholderName(now: Date, locale: string): string {
  const { date, time } = dateAndTime(now, locale);
  return t`New session · ${date}, ${time}`;
}

// The name the app gave a session, stored as text, in both languages it may
// have been made in (the session is named just before it is created, so the
// minute before its creation counts too).
const MADE_IN: [string, string][] = [
  ["en-GB", "New session · "],
  ["vi-VN", "Phiên mới · "],
];

function madeName(at: number, locale: string, lead: string): string {
  const { date, time } = dateAndTime(at, locale);
  return `${lead}${date}, ${time}`;
}

// A name exactly as the app made it is shown in the interface's language; a
// name the person typed, or changed in any way, is shown as they wrote it.
export function shownSessionName(name: string, createdAt: number | undefined, locale: string): string {
  if (typeof createdAt !== "number" || !Number.isFinite(createdAt)) return name;
  // Every name the app made starts with its lead; a typed one needs no dates made.
  if (!MADE_IN.some(([, lead]) => name.startsWith(lead))) return name;
  for (const at of [createdAt, createdAt - 60_000])
    for (const [madeLocale, lead] of MADE_IN) if (name === madeName(at, madeLocale, lead)) return placeholderName(new Date(at), locale);
  return name;
}

// Names still carrying the placeholder are drawn in the placeholder style.
export function isPlaceholderName(name: string): boolean {
  const date = "\u0000";
  const time = "\u0001";
  const lead = t`New session · ${date}, ${time}`.split(date)[0] ?? "";
  return (lead !== "" && name.startsWith(lead)) || MADE_IN.some(([, made]) => name.startsWith(made));
}
