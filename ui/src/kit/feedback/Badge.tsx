import type { ReactNode } from "react";
import { cn } from "../cn";
import type { Tone } from "../tone";

const LOOK: Record<Tone, string> = {
  neutral: "bg-sunk text-muted shadow-[inset_0_0_0_1px_var(--color-border)]",
  ok: "bg-accent-soft text-accent",
  warn: "bg-warn-soft text-warn",
  info: "bg-info-soft text-info",
  bad: "bg-bad-soft text-bad",
};

export function Badge({ tone = "neutral", icon, className, children }: { tone?: Tone; icon?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <span className={cn("inline-flex h-[22px] max-w-full items-center gap-1.5 rounded-full px-2 text-xs font-medium whitespace-nowrap", LOOK[tone], className)}>
      {icon}
      <span data-part="badge-label" className="truncate">
        {children}
      </span>
    </span>
  );
}
