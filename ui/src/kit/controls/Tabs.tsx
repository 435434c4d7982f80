import { useEffect, useRef, type ReactNode } from "react";
import { cn } from "../cn";

export interface Tab<V extends string = string> {
  value: V;
  label: ReactNode;
  count?: number;
}

// How far from the strip's edge the selected tab stays, clear of the fade
// that marks more tabs on that side.
const CUE = 36;

export function Tabs<V extends string>({ tabs, value, onChange, className, ...aria }: {
  tabs: Tab<V>[];
  value: V;
  onChange?: (value: V) => void;
  className?: string;
  "aria-label"?: string;
}) {
  const strip = useRef<HTMLDivElement>(null);
  // The selected tab stays in view when it is chosen and whenever the strip
  // or the tab changes size (a side sheet makes the page give way, another
  // language).
  useEffect(() => {
    const list = strip.current;
    const tab = list?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (!list || !tab) return;
    const reveal = () => {
      const box = list.getBoundingClientRect();
      const { left, right } = tab.getBoundingClientRect();
      if (right > box.right) list.scrollLeft += Math.min(right - box.right + CUE, left - box.left);
      else if (left < box.left) list.scrollLeft -= box.left - left + CUE;
    };
    const observer = new ResizeObserver(reveal);
    observer.observe(list);
    observer.observe(tab);
    return () => observer.disconnect();
  }, [value]);
  return (
    <div ref={strip} role="tablist" className={cn("flex overflow-x-auto border-b border-border", className)} {...aria}>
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
