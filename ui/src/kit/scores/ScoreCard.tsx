// One number with its name, a small chart and a footer; pressing it opens more.
// Placeholder and failure forms keep the card's shape while there's no number.
import type { ReactNode } from "react";
import { t } from "@lingui/core/macro";
import { Button } from "../controls/Button";
import { cn } from "../cn";
import { Skeleton } from "../feedback/Skeleton";

export interface ScoreCardFailure {
  message: ReactNode;
  onRetry: () => void;
  footer?: ReactNode;
}

export interface ScoreCardProps {
  label: ReactNode;
  caption?: ReactNode;
  value?: ReactNode;
  suffix?: ReactNode;
  aside?: ReactNode;
  chart?: ReactNode;
  footer?: ReactNode;
  onClick?: () => void;
  loading?: boolean;
  failure?: ScoreCardFailure;
  className?: string;
}

export function ScoreCard({ label, caption, value, suffix, aside, chart, footer, onClick, loading, failure, className }: ScoreCardProps) {
  const head = (
    <div className="min-w-0">
      <div className="text-[13px] font-semibold">{label}</div>
      {caption !== undefined && <div className="text-xs text-faint">{caption}</div>}
    </div>
  );
  let body: ReactNode;
  if (loading) {
    body = (
      <div className="flex flex-col gap-2" data-part="score-placeholder">
        <Skeleton className="h-8 w-24" />
        <Skeleton className="h-10 w-full" />
      </div>
    );
  } else if (failure) {
    body = (
      <div role="alert" className="flex flex-col items-start gap-2 text-[13px] text-bad">
        <span>{failure.message}</span>
        <Button size="small" type="outlined" onClick={failure.onRetry}>
          {t`Retry`}
        </Button>
      </div>
    );
  } else {
    body = (
      <>
        <div className="flex items-baseline gap-2">
          <span className="text-3xl font-semibold tracking-tight tabular-nums" data-part="score-value">
            {value}
          </span>
          {suffix !== undefined && <span className="text-sm text-faint">{suffix}</span>}
          {aside !== undefined && <span className="ml-auto min-w-0 text-right">{aside}</span>}
        </div>
        {chart}
      </>
    );
  }
  const foot = failure ? failure.footer : loading ? undefined : footer;
  const inner = (
    <>
      {head}
      {body}
      {foot !== undefined && <div className="mt-auto text-xs text-faint">{foot}</div>}
    </>
  );
  const frame = "flex min-w-0 flex-col gap-3 rounded-xl border border-border bg-surface p-4 text-left shadow-xs";
  // A card in its failure form offers its own button, and buttons don't nest.
  if (onClick && !loading && !failure) {
    return (
      <button type="button" onClick={onClick} className={cn(frame, "transition hover:border-border-strong hover:bg-sunk", className)}>
        {inner}
      </button>
    );
  }
  return <div className={cn(frame, className)}>{inner}</div>;
}
