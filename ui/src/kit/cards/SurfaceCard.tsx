import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "../cn";

export function SurfaceCard({ flat, className, ...rest }: HTMLAttributes<HTMLDivElement> & { flat?: boolean }) {
  return <div className={cn("rounded-xl border border-border bg-surface", !flat && "shadow-xs", className)} {...rest} />;
}

// Rows follow the card's inner corner radius (the card's less its border).
const ROW = "flex w-full items-center gap-3 px-4 py-3 [&+&]:border-t [&+&]:border-border first:rounded-t-[13px] last:rounded-b-[13px]";

export function SurfaceCardRow({ onClick, className, children }: { onClick?: () => void; className?: string; children?: ReactNode }) {
  if (onClick) {
    return (
      <button type="button" onClick={onClick} className={cn(ROW, "text-left transition hover:bg-sunk", className)}>
        {children}
      </button>
    );
  }
  return <div className={cn(ROW, className)}>{children}</div>;
}
