import type { ReactNode } from "react";
import { cn } from "../cn";

// The toast band sits above the window's bottom between the sidebar (when the
// screen asks for room for it) and any open side sheets.
export function Toast({ children, className, sidebar }: { children?: ReactNode; className?: string; sidebar?: boolean }) {
  return (
    <div className="toast-frame" data-sidebar={sidebar || undefined}>
      <div
        role="status"
        className={cn("flex w-[448px] max-w-full animate-toast-in items-center gap-3 rounded-[10px] bg-text px-4 py-2.5 font-medium text-bg shadow-sheet", className)}
      >
        {children}
      </div>
    </div>
  );
}
