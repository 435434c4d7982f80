import { useLingui } from "@lingui/react";
import { fullTime, listTime, toDate, type TimeValue } from "./formats";

// A `time` element: machine value ISO, tooltip the full time, text the list time.
export function TimeText({ value, zone, clock = false }: { value: TimeValue; zone?: string; clock?: boolean }) {
  useLingui();
  const date = toDate(value);
  return (
    <time dateTime={date?.toISOString()} title={fullTime(value, zone)}>
      {listTime(value, Date.now(), zone, clock)}
    </time>
  );
}
