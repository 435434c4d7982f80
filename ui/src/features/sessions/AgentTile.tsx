// An agent's monogram tile: its two letters, or a terminal icon; with a
// title it is announced by that name.
import { SquareTerminal } from "lucide-react";
import { cn } from "../../kit/cn";
import { monogramLetters } from "./status";

export function AgentTile({ mono, title, className }: { mono: string | null | undefined; title?: string; className?: string }) {
  const letters = monogramLetters(mono);
  return (
    <span
      title={title}
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
      className={cn("inline-flex size-6 shrink-0 items-center justify-center rounded-md bg-sunk font-mono text-[11px] font-semibold text-muted", className)}
    >
      {letters ?? <SquareTerminal size={14} aria-hidden />}
    </span>
  );
}
