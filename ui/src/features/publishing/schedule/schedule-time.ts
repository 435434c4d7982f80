// Scheduled times: how a wall-clock time in a zone becomes an instant (and
// what happens on the days the clocks move), the windows within which a
// platform holds a post, the message for a time that can't be used, and the
// zones a person can pick.
import { plural, t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { localTimeInstants } from "./local-time";

export type WallTime =
  | { state: "incomplete" }
  | { state: "gap" }
  | { state: "ok"; instants: [number] }
  | { state: "overlap"; instants: [number, number] };

function knownZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

export function resolveWallTime(date: string, time: string, zone: string): WallTime {
  // UTC has no gaps: a date or time it can't place doesn't exist anywhere.
  if (localTimeInstants(date, time, "UTC").length === 0 || !knownZone(zone)) return { state: "incomplete" };
  const instants = localTimeInstants(date, time, zone);
  if (instants.length === 0) return { state: "gap" };
  return instants.length === 1 ? { state: "ok", instants: [instants[0]!] } : { state: "overlap", instants: [instants[0]!, instants[1]!] };
}

export interface ScheduleWindow {
  min: number;
  max: number;
}

const MINUTE = 60_000;
const DAY = 86_400_000;

// Only these platforms hold a post on their side until its time.
export const nativeScheduleWindows: Readonly<Record<"youtube" | "facebook", ScheduleWindow>> = {
  youtube: { min: 15 * MINUTE, max: 60 * DAY },
  facebook: { min: 10 * MINUTE, max: 30 * DAY },
};

export const zoneLabel = (zone: string) => zone.replaceAll("_", " ");

export function scheduleTimeError(
  choice: { date: string; time: string; zone: string; occurrence?: "first" | "second" },
  window: ScheduleWindow | undefined,
  now: number = Date.now(),
): string | undefined {
  const resolved = resolveWallTime(choice.date, choice.time, choice.zone);
  if (resolved.state === "gap") {
    const time = choice.time;
    const zone = zoneLabel(choice.zone);
    return t`${time} doesn’t exist on that day in ${zone} because the clocks move forward. Choose another time.`;
  }
  if (resolved.state === "incomplete") return t`Choose a date and time.`;
  const instant = resolved.state === "overlap" && choice.occurrence === "second" ? resolved.instants[1] : resolved.instants[0];
  if (!window) return undefined;
  if (instant < now + window.min) {
    const minutes = Math.round(window.min / MINUTE);
    return t`Choose a time at least ${minutes} minutes from now, or publish now.`;
  }
  if (instant > now + window.max) {
    const days = Math.round(window.max / DAY);
    return plural(days, { one: "Choose a time within the next # day.", other: "Choose a time within the next # days." });
  }
  return undefined;
}

// The computer's zone first (UTC when it has none), then UTC, then every
// zone the runtime knows, each once.
export function timeZoneChoices(): string[] {
  let own = "";
  try {
    own = Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    own = "";
  }
  const known = typeof Intl.supportedValuesOf === "function" ? Intl.supportedValuesOf("timeZone") : [];
  return [...new Set([own || "UTC", "UTC", ...known])];
}
