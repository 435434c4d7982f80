// Page pieces shared by the workspace's screens: the page header, the row of
// step cards, and the project mark.
import type { ReactNode } from "react";
import { ArrowRight, Check, ChevronRight } from "lucide-react";
import { Badge, Button, cn } from "../../kit";
import { markHue, projectInitials } from "./shell-rules";

export function PageHeader({
  crumbs,
  title,
  titleId,
  description,
  actions,
}: {
  crumbs?: ReactNode[];
  title: ReactNode;
  titleId?: string;
  description?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <header className="flex flex-wrap items-end gap-x-6 gap-y-3">
      <div className="flex min-w-0 grow basis-72 flex-col gap-1.5">
        {crumbs && crumbs.length > 0 && (
          <nav className="flex items-center gap-1 text-[13px] text-faint">
            {crumbs.map((crumb, i) => (
              <span key={i} className="flex items-center gap-1">
                {i > 0 && <ChevronRight size={12} aria-hidden />}
                <span className="truncate">{crumb}</span>
              </span>
            ))}
          </nav>
        )}
        <h1 id={titleId} tabIndex={titleId ? -1 : undefined} className="m-0 text-2xl font-semibold tracking-[-0.025em] outline-none">
          {title}
        </h1>
        {description !== undefined && <p className="m-0 max-w-[620px] text-muted">{description}</p>}
      </div>
      {actions !== undefined && <div className="flex flex-wrap items-end gap-2">{actions}</div>}
    </header>
  );
}

export interface Step {
  title: ReactNode;
  description: ReactNode;
  status: ReactNode;
  button: ReactNode;
  action: () => void;
  done?: boolean;
  disabled?: boolean;
}

// The cards stand side by side only when the row itself has room for them:
// open side sheets narrow the page without narrowing the window.
export function StepFlow({ steps }: { steps: Step[] }) {
  const primary = steps.findIndex((s) => !s.done && !s.disabled);
  return (
    <div className="@container">
      <ol className="grid gap-3 @min-[640px]:grid-flow-col @min-[640px]:auto-cols-fr">
        {steps.map((step, i) => (
          <li key={i} className="flex items-stretch gap-3">
            {i > 0 && <ArrowRight size={16} aria-hidden className="hidden w-7 shrink-0 self-center text-faint @min-[640px]:block" />}
            <div className="flex flex-1 flex-col gap-2 rounded-xl border border-border bg-surface p-4">
              <div className="flex items-center justify-between gap-2">
                <span className="font-mono text-xs text-faint">{String(i + 1).padStart(2, "0")}</span>
                <Badge tone={step.done ? "ok" : "neutral"} icon={step.done ? <Check size={11} aria-hidden /> : undefined}>
                  {step.status}
                </Badge>
              </div>
              <h2 className="m-0 text-[15px] font-semibold">{step.title}</h2>
              <p className="m-0 flex-1 text-sm text-muted">{step.description}</p>
              <Button size="small" type={i === primary ? undefined : "outlined"} disabled={step.disabled} onClick={step.action} className="self-start">
                {step.button}
              </Button>
            </div>
          </li>
        ))}
      </ol>
    </div>
  );
}

export function ProjectMark({ name, id, size = 24, className }: { name: string; id?: string; size?: number; className?: string }) {
  const hue = id !== undefined ? markHue(id) : 262;
  return (
    <span
      aria-hidden
      className={cn("inline-flex shrink-0 items-center justify-center font-bold text-white", className)}
      style={{
        width: size,
        height: size,
        fontSize: Math.max(11, Math.round(size * 0.44)),
        borderRadius: Math.round(size * 0.29),
        background: `oklch(0.55 0.12 ${hue})`,
      }}
    >
      {projectInitials(name)}
    </span>
  );
}
