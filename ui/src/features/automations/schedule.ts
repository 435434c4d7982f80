// When an automation's prompt is due. Every time is milliseconds since the
// epoch, read in the computer's own time zone.

export type Schedule =
  | { kind: "hourly"; minute: number }
  | { kind: "daily"; hour: number; minute: number }
  | { kind: "weekdays"; hour: number; minute: number }
  | { kind: "weekly"; day: number; hour: number; minute: number }
  | { kind: "once"; date: string; hour: number; minute: number };

/** What an automation's schedule asks for at one moment. */
export type ScheduleDecision = { kind: "none" } | { kind: "dispatch"; slot: number; late: boolean } | { kind: "skip"; slot: number };

/** The fields of an automation the decision reads. */
export type Scheduled = { schedule: Schedule; paused: boolean; lastSlotAt: number; graceMinutes: number };

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
/** A start this long after its slot is still on time. */
export const ON_TIME_MS = 2 * MINUTE_MS;
// Weekly slots repeat within seven days; nine covers a week either side of today.
const DAYS_LOOKED_AT = 9;

export const isOnceDate = (date: unknown): date is string => typeof date === "string" && /^\d{4}-\d{2}-\d{2}$/.test(date);

function onceSlot(schedule: Extract<Schedule, { kind: "once" }>): number {
  const [year, month, day] = schedule.date.split("-").map(Number) as [number, number, number];
  return new Date(year, month - 1, day, schedule.hour, schedule.minute).getTime();
}

// The hour around t at the given minute, counted in absolute time: setting the
// minutes of a local time in a repeated daylight-saving hour would land in the
// first of the two hours.
function hourAt(t: number, minute: number): number {
  const local = new Date(t);
  return t - (local.getMinutes() * MINUTE_MS + local.getSeconds() * 1000 + local.getMilliseconds()) + minute * MINUTE_MS;
}

function onDay(schedule: Schedule, weekday: number): boolean {
  if (schedule.kind === "weekdays") return weekday !== 0 && weekday !== 6;
  if (schedule.kind === "weekly") return weekday === schedule.day;
  return true;
}

// The first slot of the day-based kinds found walking days from today in the
// given direction, built as local dates so a slot keeps its wall-clock time.
function daySlot(schedule: Exclude<Schedule, { kind: "hourly" | "once" }>, t: number, direction: 1 | -1): number | null {
  const today = new Date(t);
  for (let offset = 0; offset < DAYS_LOOKED_AT; offset++) {
    const slot = new Date(today.getFullYear(), today.getMonth(), today.getDate() + direction * offset, schedule.hour, schedule.minute);
    const fits = direction === 1 ? slot.getTime() > t : slot.getTime() <= t;
    if (fits && onDay(schedule, slot.getDay())) return slot.getTime();
  }
  return null;
}

/** The first slot strictly after t, or null. */
export function nextSlot(schedule: Schedule, t: number): number | null {
  if (schedule.kind === "once") {
    const slot = onceSlot(schedule);
    return slot > t ? slot : null;
  }
  if (schedule.kind === "hourly") {
    let slot = hourAt(t, schedule.minute);
    while (slot <= t) slot += HOUR_MS;
    return slot;
  }
  return daySlot(schedule, t, 1);
}

/** The last slot at or before t, or null. */
export function latestSlot(schedule: Schedule, t: number): number | null {
  if (schedule.kind === "once") {
    const slot = onceSlot(schedule);
    return slot <= t ? slot : null;
  }
  if (schedule.kind === "hourly") {
    let slot = hourAt(t, schedule.minute);
    while (slot > t) slot -= HOUR_MS;
    return slot;
  }
  return daySlot(schedule, t, -1);
}

/** The next run of an automation; a paused one has none. */
export function nextRun(automation: Scheduled, t: number): number | null {
  return automation.paused ? null : nextSlot(automation.schedule, t);
}

// Only the latest slot counts: slots passed while the app was closed give at
// most one run or one skipped record between them.
export function decide(automation: Scheduled, now: number): ScheduleDecision {
  if (automation.paused) return { kind: "none" };
  const slot = latestSlot(automation.schedule, now);
  if (slot === null || slot <= automation.lastSlotAt) return { kind: "none" };
  const lateness = now - slot;
  if (lateness > automation.graceMinutes * MINUTE_MS) return { kind: "skip", slot };
  return { kind: "dispatch", slot, late: lateness > ON_TIME_MS };
}

/** What a dispatch or skip changes in its automation: its slot is never looked at again. */
export function decisionPatch(automation: Scheduled, decision: Exclude<ScheduleDecision, { kind: "none" }>): { lastSlotAt: number; paused: boolean } {
  return { lastSlotAt: decision.slot, paused: automation.paused || automation.schedule.kind === "once" };
}
