// A card of a few labelled facts, one per row ("Last", "Next"…), with a
// title, an optional badge beside it and a footer of links.
import type { ReactNode } from "react";
import { cn } from "../cn";

export interface TitledRow {
  key: string;
  title: ReactNode;
  value: ReactNode;
  detail?: ReactNode;
}

export function TitledRowsCard({ title, badge, rows, footer, className }: { title: ReactNode; badge?: ReactNode; rows: TitledRow[]; footer?: ReactNode; className?: string }) {
  return (
    <section className={cn("flex min-w-0 flex-col rounded-xl border border-border bg-surface shadow-xs", className)}>
      <header className="flex items-center justify-between gap-2 px-4 pt-3.5 pb-2">
        <h3 className="text-[13px] font-semibold">{title}</h3>
        {badge}
      </header>
      <dl className="flex flex-col px-4">
        {rows.map((row) => (
          <div key={row.key} className="grid grid-cols-[5.5rem_1fr] gap-3 py-2 [&+&]:border-t [&+&]:border-dashed [&+&]:border-border">
            <dt className="text-xs font-medium text-faint uppercase">{row.title}</dt>
            <dd className="min-w-0">
              <div className="text-[13px]">{row.value}</div>
              {row.detail !== undefined && <div className="text-xs text-faint">{row.detail}</div>}
            </dd>
          </div>
        ))}
      </dl>
      {footer !== undefined && <footer className="mt-auto flex flex-wrap gap-3 border-t border-border px-4 py-2.5 text-[13px]">{footer}</footer>}
    </section>
  );
}
