import { cn } from "../cn";

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cn("pq-skeleton h-4 animate-skeleton rounded-sm bg-hover", className)} />;
}
