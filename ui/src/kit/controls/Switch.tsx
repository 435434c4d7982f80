import { cn } from "../cn";

export function Switch({ on, onChange, disabled, label, className }: { on: boolean; onChange?: (on: boolean) => void; disabled?: boolean; label?: string; className?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange?.(!on)}
      className={cn(
        "relative inline-flex h-5 w-[34px] shrink-0 rounded-full transition disabled:cursor-not-allowed disabled:opacity-45",
        on ? "bg-accent" : "bg-border-strong",
        className,
      )}
    >
      <span aria-hidden className={cn("absolute top-[3px] left-[3px] size-3.5 rounded-full bg-white transition", on && "translate-x-3.5")} />
    </button>
  );
}
