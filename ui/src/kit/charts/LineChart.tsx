// A line over time whose empty points stay gaps (a missed week is not a
// zero), whose breaks (the measure changed) stand as labelled lines, and
// whose tips are the caller's own words. Kept out of the kit's index: the
// chart library loads only with the screens that draw charts.
import type { ReactNode } from "react";
import { CartesianGrid, Line, LineChart as Chart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis, type TooltipContentProps } from "recharts";
import { cn } from "../cn";

export interface ChartPoint {
  value: number | null;
  label: string;
  breakLabel?: string;
  tooltip?: ReactNode;
}

export interface LineChartProps {
  points: ChartPoint[];
  // The chart's name for assistive technology, for example "SEO score by audit".
  title: string;
  // A small chart without axes, as on a score card.
  small?: boolean;
  height?: number;
  domain?: [number, number];
  className?: string;
}

interface Row {
  at: number;
  value: number | null;
  point: ChartPoint;
}

function Tip({ active, payload }: Partial<TooltipContentProps<number, string>>) {
  const row = payload?.[0]?.payload as Row | undefined;
  if (!active || !row) return null;
  return (
    <div role="status" className="max-w-64 rounded-lg border border-border bg-surface px-2.5 py-1.5 text-xs text-text shadow-sm">
      {row.point.tooltip ?? row.point.label}
    </div>
  );
}

// Theme colours reach the library's SVG through classes on its parts, so a
// change of theme needs no new drawing.
const THEMED = cn(
  "[&_.recharts-cartesian-grid_line]:stroke-border",
  "[&_.recharts-cartesian-axis-tick_text]:fill-faint [&_.recharts-cartesian-axis-line]:stroke-border [&_.recharts-cartesian-axis-tick-line]:stroke-border",
  "[&_.recharts-reference-line_line]:stroke-border-strong [&_.recharts-reference-line_text]:fill-muted",
  "[&_.recharts-line-curve]:stroke-accent [&_.recharts-line-dot]:fill-surface [&_.recharts-line-dot]:stroke-accent",
  "[&_.recharts-active-dot_circle]:fill-accent [&_.recharts-active-dot_circle]:stroke-surface",
  "[&_.recharts-tooltip-cursor]:stroke-border-strong",
  "[&_.recharts-surface]:outline-none [&_.recharts-wrapper:focus-visible]:rounded-md [&_.recharts-wrapper:focus-visible]:ring-2 [&_.recharts-wrapper:focus-visible]:ring-accent-line",
);

export function LineChart({ points, title, small, height = small ? 44 : 180, domain = [0, 100], className }: LineChartProps) {
  const rows: Row[] = points.map((point, at) => ({ at, value: point.value, point }));
  return (
    <div className={cn("w-full text-[11px]", THEMED, className)} style={{ height }} data-part="line-chart">
      <ResponsiveContainer width="100%" height="100%">
        <Chart data={rows} title={title} margin={small ? { top: 4, right: 4, bottom: 4, left: 4 } : { top: 16, right: 12, bottom: 4, left: 0 }}>
          {!small && <CartesianGrid vertical={false} />}
          <XAxis dataKey="at" type="category" hide={small} tickFormatter={(at: number) => rows[at]?.point.label ?? ""} tickLine={false} minTickGap={16} />
          <YAxis domain={domain} hide={small} width={32} tickLine={false} axisLine={false} allowDecimals={false} />
          {rows.map((row) =>
            row.point.breakLabel ? (
              <ReferenceLine key={row.at} x={row.at} strokeDasharray="3 3" label={small ? undefined : { value: row.point.breakLabel, position: "insideTopLeft" }} />
            ) : null,
          )}
          <Tooltip content={<Tip />} filterNull={false} isAnimationActive={false} />
          <Line dataKey="value" type="monotone" connectNulls={false} strokeWidth={2} dot={{ r: small ? 1.5 : 3 }} activeDot={{ r: 4 }} isAnimationActive={false} />
        </Chart>
      </ResponsiveContainer>
    </div>
  );
}
