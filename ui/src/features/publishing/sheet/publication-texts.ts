// Texts of publication records as lists show them: the label of a target
// the platform itself will publish, and when it is due.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { formatLocale } from "../../../i18n/i18n";
import { toDate, type TimeValue } from "../../../i18n/formats";

export const scheduledOnLabel = (platform: string) => t({ id: "scheduling.state.scheduled_on", message: `Scheduled on ${platform}` });

// Weekday, day, month, hours and minutes in the publication's own zone.
export function dueTimeText(time: TimeValue, zone?: string): string {
  const date = toDate(time);
  if (!date) return "";
  const options: Intl.DateTimeFormatOptions = { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
  try {
    return new Intl.DateTimeFormat(formatLocale(), { ...options, timeZone: zone }).format(date);
  } catch {
    // An unknown zone name: the person's own zone rather than nothing.
    return new Intl.DateTimeFormat(formatLocale(), options).format(date);
  }
}
