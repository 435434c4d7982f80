import type { ReactNode } from "react";
import { cn } from "../cn";

export interface Tab<V extends string = string> {
  value: V;
  label: ReactNode;
  count?: number;
}

export function Tabs<V extends string>({ tabs, value, onChange, className, ...aria }: {
  tabs: Tab<V>[];
  value: V;
  onChange?: (value: V) => void;
  className?: string;
  "aria-label"?: string;
}) {
  return (
    // A strip too narrow for its tabs (beside a side sheet, in a longer
    // language) wraps them onto another row: a strip scrolled sideways cut
    // the label at its edge.
    <div role="tablist" className={cn("flex flex-wrap border-b border-border", className)} {...aria}>
      {tabs.map((tab) => {
        const selected = tab.value === value;
        return (
          <button
            key={tab.value}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onChange?.(tab.value)}
            className={cn(
              "-mb-px inline-flex h-9 shrink-0 items-center gap-1.5 border-b-2 border-transparent px-3 text-sm font-medium whitespace-nowrap text-muted transition",
              "focus-visible:ring-3 focus-visible:ring-accent-soft focus-visible:ring-inset",
              selected && "border-accent text-text",
            )}
          >
            {tab.label}
            {tab.count !== undefined && <span className="font-mono text-xs text-faint">{tab.count}</span>}
          </button>
        );
      })}
    </div>
  );
}
