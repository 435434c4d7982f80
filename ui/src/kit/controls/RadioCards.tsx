import type { KeyboardEvent, ReactNode } from "react";
import { cn } from "../cn";

export interface RadioCardOption<V extends string | number = string> {
  value: V;
  label: ReactNode;
  aside?: ReactNode;
  extra?: ReactNode;
  disabled?: boolean;
}

export function RadioCards<V extends string | number>({ options, value, onChange, className, ...aria }: {
  options: RadioCardOption<V>[];
  value?: V;
  onChange?: (value: V) => void;
  className?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
}) {
  return (
    <div role="radiogroup" className={cn("flex flex-col gap-1.5", className)} {...aria}>
      {options.map((option) => {
        const chosen = value !== undefined && String(option.value) === String(value);
        const choose = () => !option.disabled && onChange?.(option.value);
        const onKeyDown = (event: KeyboardEvent) => {
          if (event.target === event.currentTarget && (event.key === " " || event.key === "Enter")) {
            event.preventDefault();
            choose();
          }
        };
        // An extra element stays usable on a disabled row, so only the rest is dimmed.
        const dimParts = option.disabled && option.extra !== undefined;
        return (
          <div
            key={String(option.value)}
            role="radio"
            aria-checked={chosen}
            aria-disabled={option.disabled || undefined}
            tabIndex={option.disabled ? undefined : 0}
            onClick={choose}
            onKeyDown={onKeyDown}
            className={cn(
              "flex cursor-pointer items-center gap-2.5 rounded-md border border-border-strong px-2.5 py-2 text-sm transition",
              chosen && "border-accent bg-accent-soft ring-4 ring-accent-soft",
              option.disabled && (dimParts ? "cursor-not-allowed" : "cursor-not-allowed opacity-50"),
            )}
          >
            <span
              aria-hidden
              className={cn("flex size-3.5 shrink-0 items-center justify-center rounded-full border border-border-strong bg-surface", chosen && "border-[4px] border-accent", dimParts && "opacity-50")}
            />
            {/* The label keeps the width of its text; side text that doesn't fit beside it moves under it and wraps there. */}
            <span className="flex min-w-0 flex-1 flex-wrap items-center justify-between gap-x-2.5 gap-y-0.5">
              <span className={cn("flex-auto", dimParts && "opacity-50")}>{option.label}</span>
              {option.extra !== undefined ? (
                <span data-extra onClick={(event) => event.stopPropagation()}>
                  {option.extra}
                </span>
              ) : (
                option.aside !== undefined && <span className="text-[13px] text-faint">{option.aside}</span>
              )}
            </span>
          </div>
        );
      })}
    </div>
  );
}
