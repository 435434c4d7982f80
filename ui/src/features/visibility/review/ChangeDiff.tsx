// One proposed change, line by line: the file and its stat on top, unchanged
// stretches folded to a count, added and removed lines marked for eyes and
// for screen readers alike.
import { Trans, useLingui } from "@lingui/react/macro";
import { cn } from "../../../kit";
import type { ReviewLine } from "./review-model";

export function changeStat(added: number, removed: number): string {
  return `+${added} −${removed}`;
}

const LOOK = { same: "", add: "bg-accent-soft text-accent", del: "bg-bad-soft text-bad" } as const;
const MARK = { same: " ", add: "+", del: "−" } as const;

export function ChangeDiff({ file, lines, added, removed }: { file: string; lines: ReviewLine[]; added: number; removed: number }) {
  const { t } = useLingui();
  const spoken = { same: "", add: t`Added:`, del: t`Removed:` } as const;
  return (
    <div className="overflow-hidden rounded-md border border-border font-mono text-xs" data-review-diff={file}>
      <div className="flex items-center justify-between gap-2 border-b border-border bg-sunk px-3 py-1.5">
        <code className="min-w-0 truncate">{file}</code>
        <span className="shrink-0 text-muted">{changeStat(added, removed)}</span>
      </div>
      <div className="py-1">
        {lines.map((line, at) =>
          line.kind === "gap" ? (
            <Gap key={at} count={line.count} />
          ) : (
            <div key={at} className={cn("flex gap-2 px-3", LOOK[line.kind])} data-diff-line={line.kind}>
              <span aria-hidden className="w-3 shrink-0 select-none">
                {MARK[line.kind]}
              </span>
              {line.kind !== "same" && <span className="sr-only">{spoken[line.kind]}</span>}
              <span className="min-w-0 whitespace-pre-wrap [overflow-wrap:anywhere]">{line.text === "" ? " " : line.text}</span>
            </div>
          ),
        )}
      </div>
    </div>
  );
}

function Gap({ count }: { count: number }) {
  return (
    <div className="px-3 py-0.5 text-muted" data-diff-line="gap">
      <Trans>{count} unchanged lines</Trans>
    </div>
  );
}
