// Schedules and how long things last, in the words the automation screens
// and run reasons use.
import { plural, t } from "@lingui/core/macro";
import { formatLocale } from "../../i18n/i18n";
import { MONTH_DAY, shortDate } from "../../i18n/formats";
import type { Schedule } from "./schedule";

const MINUTE_MS = 60_000;

// The names the system gives the automations it makes (Visibility's weekly
// audit and AI answers check). They are stored as written, in English; the
// screens show them in the interface's language. A name the person typed is
// shown as typed.
export const AUDIT_AUTOMATION_NAME = "Visibility audit";
export const ANSWERS_AUTOMATION_NAME = "Visibility AI answers";

export function automationName(stored: string): string {
  if (stored === AUDIT_AUTOMATION_NAME) return t`Visibility audit`;
  if (stored === ANSWERS_AUTOMATION_NAME) return t`Visibility AI answers`;
  return stored;
}

/** A grace period: whole hours when it is at least one and divides evenly, else minutes. */
export function graceText(minutes: number): string {
  if (minutes < 60 || minutes % 60 !== 0) {
    const count = minutes;
    return plural(count, { one: "# minute", other: "# minutes" });
  }
  const count = minutes / 60;
  return plural(count, { one: "# hour", other: "# hours" });
}

/** How long a run took, to the nearest minute. */
export function runDurationText(startedAt: number, endedAt: number): string {
  const minutes = Math.max(0, Math.round((endedAt - startedAt) / MINUTE_MS));
  if (minutes < 1) return t`under a minute`;
  if (minutes < 60) return t`${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? t`${hours} h` : t`${hours} h ${rest} min`;
}

export const twoDigits = (value: number) => String(value).padStart(2, "0");

/** Two-digit 24-hour hours and minutes, the same in every language. */
export function clockText(at: number): string {
  const date = new Date(at);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

// 1 January 2023 was a Sunday, so day 0 to 6 land on Sunday to Saturday.
export const weekdayName = (day: number) => new Intl.DateTimeFormat(formatLocale(), { weekday: "long", timeZone: "UTC" }).format(Date.UTC(2023, 0, 1 + day));

// The time part of a schedule's text, as the text writes it.
const scheduleTime = (schedule: Schedule): string =>
  schedule.kind === "hourly" ? `:${twoDigits(schedule.minute)}` : `${twoDigits(schedule.hour)}:${twoDigits(schedule.minute)}`;

/** A schedule in a few words; the clock time reads the same in every language. */
export function scheduleText(schedule: Schedule, now: number = Date.now()): string {
  if (schedule.kind === "hourly") {
    const mm = twoDigits(schedule.minute);
    return t`Every hour at :${mm}`;
  }
  const time = scheduleTime(schedule);
  if (schedule.kind === "daily") return t`Every day at ${time}`;
  if (schedule.kind === "weekdays") return t`Weekdays at ${time}`;
  if (schedule.kind === "weekly") {
    const weekday = weekdayName(schedule.day);
    return t`${weekday}s at ${time}`;
  }
  const [year, month, day] = schedule.date.split("-").map(Number) as [number, number, number];
  const date = shortDate(new Date(year, month - 1, day), MONTH_DAY, now);
  return t`Once on ${date} at ${time}`;
}
