// Texts of skill files as the sheets show them: a clipped viewer with the
// front matter apart, and a folded line diff.
import { Trans, useLingui } from "@lingui/react/macro";
import { useMemo, useState } from "react";
import { Button, cn } from "../../kit";
import { diffLines, foldUnchanged, type DiffLine } from "../../lib/line-diff";
import { splitFrontMatter } from "./rules";

const CLIP_LINES = 18;

export function TextViewer({ text, frontMatter = false }: { text: string; frontMatter?: boolean }) {
  const [open, setOpen] = useState(false);
  const { front, body } = frontMatter ? splitFrontMatter(text) : { front: null, body: text };
  const lines = body.split("\n");
  const count = lines.length;
  const clipped = !open && count > CLIP_LINES;
  return (
    <div className="flex flex-col gap-2" data-text-viewer="">
      {front !== null && <pre className="m-0 rounded-md bg-sunk px-3 py-2 font-mono text-xs whitespace-pre-wrap text-muted [overflow-wrap:anywhere]">{front}</pre>}
      <pre className="m-0 rounded-md border border-border px-3 py-2 font-mono text-xs whitespace-pre-wrap [overflow-wrap:anywhere]">
        {clipped ? lines.slice(0, CLIP_LINES).join("\n") : body}
      </pre>
      {clipped && (
        <Button size="small" type="text" onClick={() => setOpen(true)}>
          <Trans>Show all {count} lines</Trans>
        </Button>
      )}
    </div>
  );
}

const MARK: Record<DiffLine["kind"], string> = { same: " ", removed: "−", added: "+" };
const LOOK: Record<DiffLine["kind"], string> = { same: "", removed: "bg-bad-soft text-bad", added: "bg-accent-soft text-accent" };

function Line({ line }: { line: DiffLine }) {
  return (
    <div className={cn("flex gap-2 px-3", LOOK[line.kind])} data-diff-line={line.kind}>
      <span aria-hidden className="w-3 shrink-0 select-none">
        {MARK[line.kind]}
      </span>
      <span className="min-w-0 whitespace-pre-wrap [overflow-wrap:anywhere]">{line.text === "" ? " " : line.text}</span>
    </div>
  );
}

export function LineDiff({ before, after }: { before: string; after: string }) {
  const { t } = useLingui();
  const rows = useMemo(() => foldUnchanged(diffLines(before, after)), [before, after]);
  const [opened, setOpened] = useState<ReadonlySet<number>>(new Set());
  return (
    <div className="overflow-hidden rounded-md border border-border py-1 font-mono text-xs" data-line-diff="" aria-label={t`Line differences`}>
      {rows.map((row, at) => {
        if (row.kind === "line") return <Line key={at} line={row.line} />;
        if (opened.has(at)) return row.lines.map((line, k) => <Line key={`${at}-${k}`} line={line} />);
        const count = row.lines.length;
        return (
          <button key={at} type="button" className="w-full px-3 py-0.5 text-left text-muted hover:bg-sunk" onClick={() => setOpened(new Set(opened).add(at))}>
            <Trans>… {count} unchanged lines</Trans>
          </button>
        );
      })}
    </div>
  );
}
