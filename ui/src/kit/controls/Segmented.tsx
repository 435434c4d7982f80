import type { ReactNode } from "react";
import { cn } from "../cn";

export interface SegmentedOption<V extends string | number = string> {
  value: V;
  label?: ReactNode;
  icon?: ReactNode;
  title?: string;
  disabled?: boolean;
}

export function Segmented<V extends string | number>({ options, value, onChange, className, ...aria }: {
  options: SegmentedOption<V>[];
  value?: V;
  onChange?: (value: V) => void;
  className?: string;
  "aria-label"?: string;
}) {
  return (
    <div role="group" className={cn("inline-flex gap-0.5 rounded-[9px] border border-border bg-side p-[3px]", className)} {...aria}>
      {options.map((option) => {
        const pressed = value !== undefined && String(option.value) === String(value);
        return (
          <button
            key={String(option.value)}
            type="button"
            aria-pressed={pressed}
            title={option.title}
            aria-label={option.label === undefined ? option.title : undefined}
            disabled={option.disabled}
            onClick={() => onChange?.(option.value)}
            className={cn(
              "inline-flex h-7 min-w-[34px] items-center justify-center gap-1.5 rounded-md px-2.5 text-[13px] font-medium text-muted transition",
              "focus-visible:ring-3 focus-visible:ring-accent-soft disabled:cursor-not-allowed disabled:opacity-45",
              pressed && "bg-surface text-text shadow-xs ring-1 ring-border",
            )}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
