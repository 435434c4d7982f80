// A scheduled time as the person picks it — a date, a time of day, a zone
// and, on the night the clocks go back, which of the two — and the instant
// it stands for. Instants always come from localTimeInstants, so the picker,
// the checks and the request agree on what a wall time means.
import { localTimeInstants } from "./local-time";
import type { ScheduleWindow } from "./schedule-time";

export interface ScheduleChoice {
  date: string; // YYYY-MM-DD
  time: string; // HH:MM
  zone: string;
  occurrence: "first" | "second";
}

const QUARTER = 15 * 60_000;
const DAY = 86_400_000;

const wallParts = new Map<string, Intl.DateTimeFormat>();
function wallFormatter(zone: string): Intl.DateTimeFormat {
  let f = wallParts.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
    wallParts.set(zone, f);
  }
  return f;
}

// The wall date and time of an instant in a zone.
export function wallTimeOf(instant: number, zone: string): { date: string; time: string } {
  const parts: Record<string, string> = {};
  for (const p of wallFormatter(zone).formatToParts(new Date(instant))) parts[p.type] = p.value;
  return { date: `${parts.year}-${parts.month}-${parts.day}`, time: `${parts.hour}:${parts.minute}` };
}

// The instant a choice stands for: the later one of a doubled hour only when
// the person picked it; nothing while the choice is incomplete or in a gap.
export function choiceInstant(choice: ScheduleChoice): number | undefined {
  const instants = localTimeInstants(choice.date, choice.time, choice.zone);
  if (instants.length === 0) return undefined;
  return instants.length === 2 && choice.occurrence === "second" ? instants[1] : instants[0];
}

// The choice a picker for an existing time starts from: that time while it
// is still far enough ahead, else a day from now rounded up to the quarter
// hour, in the given zone.
export function startingChoice(current: number | undefined, zone: string, window: ScheduleWindow | undefined, now: number = Date.now()): ScheduleChoice {
  const soonest = now + (window?.min ?? 0);
  const at = current !== undefined && current >= soonest ? current : Math.ceil((now + DAY) / QUARTER) * QUARTER;
  const wall = wallTimeOf(at, zone);
  const instants = localTimeInstants(wall.date, wall.time, zone);
  return { ...wall, zone, occurrence: instants.length === 2 && instants[1] === at ? "second" : "first" };
}

// The request fields of a scheduled choice.
export function scheduleFields(choice: ScheduleChoice): { wallTime: string; timeZone: string; occurrence?: "first" | "second" } {
  const doubled = localTimeInstants(choice.date, choice.time, choice.zone).length === 2;
  return { wallTime: `${choice.date}T${choice.time}`, timeZone: choice.zone, ...(doubled ? { occurrence: choice.occurrence } : {}) };
}
