// The overview's rows: a link row that is one button, an action row with its
// own button, and a titled block with its count above a card of rows. A
// row's title and second line each take a second line before they are cut:
// beside open sheets a card can be a few hundred pixels wide, too narrow for
// a sentence such as "1 request from your agent is waiting for your review".
import type { ReactNode } from "react";
import { ChevronRight, type LucideIcon } from "lucide-react";
import { SurfaceCard, cn } from "../../kit";

export type RowColour = "warn" | "bad" | "muted";

const COLOUR: Record<RowColour, string> = { warn: "text-warn", bad: "text-bad", muted: "text-muted" };

interface RowText {
  icon: LucideIcon;
  colour: RowColour;
  title: string;
  line?: ReactNode;
  lineTitle?: string;
}

function RowBody({ icon: Icon, colour, title, line, lineTitle }: RowText) {
  return (
    <>
      <Icon size={16} aria-hidden className={cn("mt-0.5 shrink-0", COLOUR[colour])} />
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="line-clamp-2 text-sm font-medium break-words" title={title} data-overview-title="">
          {title}
        </span>
        {line !== undefined && (
          <span className="line-clamp-2 text-[13px] text-muted break-words" title={lineTitle}>
            {line}
          </span>
        )}
      </span>
    </>
  );
}

const ROW = "flex w-full items-start gap-3 px-4 py-3 [&+&]:border-t [&+&]:border-border";

export function LinkRow({ onClick, end, ...text }: RowText & { onClick: () => void; end?: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className={cn(ROW, "text-left transition hover:bg-sunk")} data-overview-link="">
      <RowBody {...text} />
      <span className="shrink-0 self-center">{end ?? <ChevronRight size={16} aria-hidden className="text-faint" />}</span>
    </button>
  );
}

// In a narrow card the button goes below the text.
export function ActionRow({ kind, action, ...text }: RowText & { kind: "authorize" | "needs-rescheduling"; action: ReactNode }) {
  return (
    <div className={cn(ROW, "@max-[440px]:flex-wrap")} data-overview-row={kind}>
      <RowBody {...text} />
      <span className="shrink-0 self-center @max-[440px]:basis-full @max-[440px]:pl-7">{action}</span>
    </div>
  );
}

export function ListBlock({ id, title, count, empty, children }: { id: string; title: string; count: number; empty: string; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="flex min-w-0 flex-1 flex-col gap-3" data-overview-block={id}>
      <div className="flex items-baseline justify-between gap-2">
        <h2 id={id} className="m-0 text-[15px] font-semibold">
          {title}
        </h2>
        <span className="font-mono text-sm text-faint" data-overview-count="">
          {count}
        </span>
      </div>
      <SurfaceCard className="@container flex flex-col overflow-hidden">{count === 0 ? <p className="m-0 px-4 py-3 text-sm text-muted">{empty}</p> : children}</SurfaceCard>
    </section>
  );
}
