// Date and time texts shared by every screen.
import { t, plural } from "@lingui/core/macro";
import { formatLocale } from "./i18n";

export type TimeValue = number | string | Date;

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

export function toDate(value: TimeValue): Date | undefined {
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

// Making a formatter costs up to a millisecond in the desktop's web view,
// and lists write hundreds of times at once: one formatter is kept per
// language and options.
const formatters = new Map<string, Intl.DateTimeFormat>();
export function dateFormatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale} ${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter;
}

// A connective before the first field (Vietnamese long forms begin "lúc
// 09:00 …") is the sentence's word, and the sentences that embed a time say
// it themselves ("Yêu cầu lúc {requestedAt}"): it is left out.
const format = (date: Date, options: Intl.DateTimeFormatOptions) => {
  const parts = dateFormatter(formatLocale(), options).formatToParts(date);
  return (parts[0]?.type === "literal" ? parts.slice(1) : parts).map((part) => part.value).join("");
};

const yearIn = (date: Date, zone?: string) => dateFormatter("en-GB", { year: "numeric", timeZone: zone }).format(date);

export function relativeTime(time: TimeValue, now: TimeValue = Date.now()): string {
  const d = (toDate(time)?.getTime() ?? NaN) - (toDate(now)?.getTime() ?? NaN);
  const a = Math.abs(d);
  if (a < MINUTE) return d >= 0 ? t`in under a minute` : t`just now`;
  const minutes = Math.max(1, Math.round(a / MINUTE));
  const hours = Math.round(a / HOUR);
  const days = Math.max(1, Math.round(a / DAY));
  const text =
    a < HOUR ? t`${minutes} min` : a < DAY ? plural(hours, { one: "# hour", other: "# hours" }) : plural(days, { one: "# day", other: "# days" });
  return d >= 0 ? t`in ${text}` : t`${text} ago`;
}

export function clockTime(time: TimeValue, zone?: string): string {
  const date = toDate(time);
  return date ? format(date, { hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZone: zone }) : "";
}

export function listTime(time: TimeValue, now: TimeValue = Date.now(), zone?: string, clock = false): string {
  const date = toDate(time);
  const reference = toDate(now) ?? new Date();
  if (!date) return t`Unknown`;
  let text: string;
  if (Math.abs(date.getTime() - reference.getTime()) < 7 * DAY) text = relativeTime(date, reference);
  else {
    const sameYear = yearIn(date, zone) === yearIn(reference, zone);
    text = format(date, { day: "numeric", month: "short", year: sameYear ? undefined : "numeric", timeZone: zone });
  }
  return clock ? `${text} · ${clockTime(date, zone)}` : text;
}

export function fullTime(time: TimeValue, zone?: string): string {
  const date = toDate(time);
  if (!date) return "";
  return format(date, {
    weekday: "short",
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
    timeZoneName: "short",
    timeZone: zone,
  });
}

// The three forms of `shortDate`.
export const WEEKDAY_MONTH_DAY: Intl.DateTimeFormatOptions = { weekday: "short", month: "short", day: "numeric" };
export const MONTH_DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
export const WEEKDAY_MONTH_DAY_TIME: Intl.DateTimeFormatOptions = {
  weekday: "short",
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
};

export function shortDate(time: TimeValue, parts: Intl.DateTimeFormatOptions, now: TimeValue = Date.now()): string {
  const date = toDate(time);
  if (!date) return t`Unknown`;
  const sameYear = yearIn(date, parts.timeZone) === yearIn(toDate(now) ?? new Date(), parts.timeZone);
  return format(date, sameYear ? parts : { ...parts, year: "numeric" });
}
