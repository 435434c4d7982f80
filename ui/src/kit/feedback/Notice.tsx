import { useEffect, useRef, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { AlertCircle, CheckCircle2, Info, TriangleAlert } from "lucide-react";
import { cn } from "../cn";
import type { Tone } from "../tone";

const LOOK: Record<Tone, string> = {
  neutral: "border-border bg-surface text-text",
  ok: "border-transparent bg-accent-soft text-accent",
  warn: "border-transparent bg-warn-soft text-warn",
  info: "border-transparent bg-info-soft text-info",
  bad: "border-transparent bg-bad-soft text-bad",
};

const ICONS = { neutral: Info, info: Info, ok: CheckCircle2, warn: TriangleAlert, bad: AlertCircle } as const;

export interface NoticeProps {
  tone?: Tone;
  title?: ReactNode;
  icon?: boolean | ReactNode;
  action?: ReactNode;
  role?: string;
  className?: string;
  children?: ReactNode;
}

export function Notice({ tone = "neutral", title, icon = true, action, role, className, children }: NoticeProps) {
  const Icon = ICONS[tone];
  const glyph = icon === true ? <Icon aria-hidden size={16} strokeWidth={1.75} /> : icon === false ? null : icon;
  return (
    <div
      role={role ?? (tone === "bad" ? "alert" : "status")}
      data-tone={tone}
      className={cn("flex gap-2.5 rounded-lg border px-3.5 py-3 text-sm [overflow-wrap:anywhere]", LOOK[tone], className)}
    >
      {glyph && <span className="mt-0.5 flex shrink-0">{glyph}</span>}
      <div className="flex min-w-0 flex-1 flex-wrap items-start gap-x-2.5 gap-y-2 max-[480px]:flex-col">
        <div className={cn("min-w-0 flex-1 [&>button]:mt-2 [&>button]:w-auto", title !== undefined && "text-muted")}>
          {title !== undefined && <div className="font-semibold text-text">{title}</div>}
          {children}
        </div>
        {action !== undefined && <div className="flex shrink-0 items-center gap-2">{action}</div>}
      </div>
    </div>
  );
}

export type AlertVariant = "error" | "warning" | "info" | "success" | "brand" | "default";
const VARIANT_TONE: Record<string, Tone> = { error: "bad", warning: "warn", info: "info", success: "ok", brand: "ok" };

export function Alert({ variant, ...rest }: Omit<NoticeProps, "tone"> & { variant?: AlertVariant | string }) {
  return <Notice tone={VARIANT_TONE[variant ?? ""] ?? "neutral"} {...rest} />;
}

export function InlineNotice({ error, ...rest }: Omit<NoticeProps, "tone"> & { error?: boolean }) {
  return <Notice tone={error ? "bad" : "neutral"} {...rest} />;
}

export function SaveFailureNotice({ title, children }: { title?: ReactNode; children?: ReactNode }) {
  const { t } = useLingui();
  const ref = useRef<HTMLDivElement>(null);
  const shown = children !== undefined && children !== null && children !== false && children !== "";
  useEffect(() => {
    if (shown) ref.current?.scrollIntoView({ behavior: "smooth", block: "nearest" });
  }, [shown]);
  if (!shown) return null;
  return (
    <div ref={ref}>
      <Notice tone="bad" title={title ?? t`Could not save`}>
        {children}
      </Notice>
    </div>
  );
}
