// How long things last, in the words the automation screens and run reasons use.
import { plural, t } from "@lingui/core/macro";

const MINUTE_MS = 60_000;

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
