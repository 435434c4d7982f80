// A change against an earlier value: an arrow up or down, or a flat mark,
// then the words. Up reads as good unless the caller says otherwise.
import type { ReactNode } from "react";
import { ArrowDown, ArrowUp, Minus } from "lucide-react";
import { cn } from "../cn";

export type ChangeDirection = "up" | "down" | "equal";

const ICON = { up: ArrowUp, down: ArrowDown, equal: Minus };

export function ChangeBadge({ direction, upIsGood = true, className, children }: { direction: ChangeDirection; upIsGood?: boolean; className?: string; children?: ReactNode }) {
  const Icon = ICON[direction];
  const good = direction === "equal" ? undefined : (direction === "up") === upIsGood;
  return (
    <span data-direction={direction} className={cn("inline-flex min-w-0 items-center gap-1 text-[13px]", good === undefined ? "text-muted" : good ? "text-accent" : "text-bad", className)}>
      <Icon aria-hidden size={14} className="shrink-0" />
      <span className="truncate">{children}</span>
    </span>
  );
}

// A signed whole number: "+4", "−3" (a true minus sign), or "±0".
export function signedNumber(value: number): string {
  if (value > 0) return `+${value}`;
  if (value < 0) return `\u2212${-value}`;
  return `±${Math.abs(value)}`;
}
