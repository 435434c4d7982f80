import type { ReactNode } from "react";
import { cn } from "../cn";
import { SurfaceCard } from "../cards/SurfaceCard";

export function EmptyState({ icon, title, text, action, className }: { icon?: ReactNode; title?: ReactNode; text?: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <SurfaceCard className={cn("flex flex-col items-center gap-2.5 p-14 text-center max-[767px]:p-8", className)}>
      {icon !== undefined && <div className="text-faint">{icon}</div>}
      {title !== undefined && <div className="text-[15px] font-semibold">{title}</div>}
      {text !== undefined && <div className="max-w-[440px] text-muted">{text}</div>}
      {action !== undefined && <div className="mt-1.5 flex flex-wrap justify-center gap-2">{action}</div>}
    </SurfaceCard>
  );
}
