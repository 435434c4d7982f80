// The month of the calendar in this computer's zone: where it begins and
// ends as instants (from localTimeInstants, so a month whose 1st has no
// midnight begins at 01:00), the weeks that show it, starting on Sunday,
// and the day of an instant there.
import { addDays, eachDayOfInterval, endOfMonth, endOfWeek, startOfMonth, startOfWeek } from "date-fns";
import { localTimeInstants } from "../schedule/local-time";

const pad = (n: number) => String(n).padStart(2, "0");

// The first instant of a day at 00:00, or 01:00 when midnight doesn't exist there.
function dayStart(year: number, month: number, zone: string): number {
  const date = `${year}-${pad(month)}-01`;
  return localTimeInstants(date, "00:00", zone)[0] ?? localTimeInstants(date, "01:00", zone)[0] ?? Date.UTC(year, month - 1, 1);
}

// month 1–12
export function monthBounds(year: number, month: number, zone: string): { from: number; to: number } {
  const next = month === 12 ? { year: year + 1, month: 1 } : { year, month: month + 1 };
  return { from: dayStart(year, month, zone), to: dayStart(next.year, next.month, zone) };
}

const keyFormatters = new Map<string, Intl.DateTimeFormat>();

// "YYYY-MM-DD" of the instant's day in the zone. Built from the parts: how a
// locale lays out a whole date differs between engines (WebKitGTK writes
// "en-CA" dates as 12/15/2026 where others write 2026-12-15).
export function dayKey(instant: number, zone: string): string {
  let f = keyFormatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" });
    keyFormatters.set(zone, f);
  }
  const parts = f.formatToParts(instant);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? "";
  return `${part("year")}-${part("month")}-${part("day")}`;
}

export const dateKey = (day: Date) => `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;

// The weeks (Sunday first) that show the month, as local calendar days.
export function monthWeeks(year: number, month: number): Date[][] {
  const first = startOfMonth(new Date(year, month - 1, 1));
  const days = eachDayOfInterval({ start: startOfWeek(first, { weekStartsOn: 0 }), end: endOfWeek(endOfMonth(first), { weekStartsOn: 0 }) });
  const weeks: Date[][] = [];
  for (let i = 0; i < days.length; i += 7) weeks.push(days.slice(i, i + 7));
  return weeks;
}

// Short weekday names from Sunday, in the interface's language.
export function weekdayNames(locale: string): string[] {
  const sunday = startOfWeek(new Date(2026, 0, 7), { weekStartsOn: 0 });
  const f = new Intl.DateTimeFormat(locale, { weekday: "short" });
  return Array.from({ length: 7 }, (_, i) => f.format(addDays(sunday, i)));
}

export function shiftMonth(year: number, month: number, by: number): { year: number; month: number } {
  const index = year * 12 + (month - 1) + by;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}
