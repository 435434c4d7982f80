// The mention rate's trend as chart points: the day as label, a line break
// labelled with its reason, and the tip the person reads on hover.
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
