// The mention rate's trend as chart points: the day as label, a line break
// labelled with its reason, and the tip the person reads on hover.
import { t } from "@lingui/core/macro";
import { MONTH_DAY, shortDate } from "../../../i18n/formats";
import type { ChartPoint } from "../../../kit";
import { breakText, trendTip, type TrendPoint } from "../trend";

export const dayText = (time: string | number) => shortDate(time, MONTH_DAY);

export function rateChartPoints(points: readonly TrendPoint[]): ChartPoint[] {
  return points.map((point) => {
    const day = dayText(point.at);
    return { value: point.value, label: day, breakLabel: point.change ? breakText(point.change) : undefined, tooltip: trendTip(point, day) };
  });
}

// A rate that never passed 50 % reads better on a half-height scale.
export const rateDomain = (points: readonly TrendPoint[]): [number, number] => [0, points.some((point) => (point.value ?? 0) > 50) ? 100 : 50];

// Why the rate's line breaks at a point, in the sheet's notes.
export function breakNote(point: TrendPoint, product: string): string | null {
  const day = dayText(point.at);
  switch (point.change) {
    case "questions":
      return t`The line breaks where you changed the questions on ${day}, so new questions aren’t read as a change in the answers.`;
    case "assistants":
      return t`The line breaks on ${day}: other assistants were asked, or asked another way, so the rate before isn’t compared with it.`;
    case "names":
      return t`The line breaks on ${day}: the names counted as ${product} changed.`;
    case "matcher":
      return t`The line breaks on ${day}: pellora changed how mentions are matched.`;
    default:
      return null;
  }
}
