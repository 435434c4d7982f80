// One pending change in the review: what it does and why while undecided,
// its decision once made, and its lines on request.
import { Trans, useLingui } from "@lingui/react/macro";
import { FilePlus2, FileText, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import { Badge, Button, Notice, Skeleton, impactPhrase } from "../../../kit";
import { ChangeDiff, changeStat } from "./ChangeDiff";
import type { Choice, ReviewChange, ReviewLine } from "./review-model";

export type ChangeView = { kind: "loading" } | { kind: "error"; message: string } | { kind: "ready"; lines: ReviewLine[]; added: number; removed: number };

export interface ChangeRowProps {
  change: ReviewChange;
  choice: Choice | undefined;
  conflict: string | null;
  view: ChangeView | undefined;
  expanded: boolean;
  frozen: boolean;
  scoreShort: string | null;
  acceptBlocked: string | null;
  declineBlocked: string | null;
  onToggle: () => void;
  onChoose: (choice: Choice | null) => void;
}

// A disabled button takes no pointer events, so its reason sits on a wrapper.
function WithReason({ reason, children }: { reason: string | null; children: ReactNode }) {
  return reason ? (
    <span title={reason} className="inline-flex">
      {children}
    </span>
  ) : (
    <>{children}</>
  );
}

export function ChangeRow(props: ChangeRowProps) {
  const { t } = useLingui();
  const { change, choice, conflict, view, expanded, frozen } = props;
  const created = change.op === "create";
  const icon = conflict ? <TriangleAlert size={16} className="text-bad" aria-hidden /> : created ? <FilePlus2 size={16} aria-hidden /> : <FileText size={16} aria-hidden />;
  const meta: string[] = [];
  if (created) meta.push(t`new file`);
  else if (view?.kind === "ready") meta.push(changeStat(view.added, view.removed));
  if (!choice) {
    if (props.scoreShort) meta.push(props.scoreShort);
    if (change.impact) meta.push(impactPhrase(change.impact));
  }
  return (
    <li className="flex flex-col gap-2 rounded-lg border border-border p-3" data-review-change={change.id} data-choice={choice ?? ""}>
      <div className="flex items-start gap-2">
        <span className="mt-0.5 flex shrink-0 text-muted">{icon}</span>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-sm font-medium">{change.title || change.file}</span>
          <code className="truncate text-xs text-muted">{change.file}</code>
          {meta.length > 0 && <span className="text-xs text-faint">{meta.join(" · ")}</span>}
        </div>
        {choice && (
          <div className="flex shrink-0 items-center gap-2">
            <Badge tone={choice === "accept" ? "ok" : "neutral"}>{choice === "accept" ? t`Accepted` : t`Declined`}</Badge>
            {!frozen && (
              <Button size="small" type="text" onClick={() => props.onChoose(null)}>
                <Trans>Undo</Trans>
              </Button>
            )}
          </div>
        )}
      </div>
      {!choice && (
        <>
          {change.summary && <p className="m-0 text-sm">{change.summary}</p>}
          {change.why && (
            <div className="text-sm">
              <div className="font-medium">
                <Trans>Why it matters</Trans>
              </div>
              <p className="m-0 text-muted">{change.why}</p>
            </div>
          )}
          {change.what && (
            <div className="text-sm">
              <div className="font-medium">
                <Trans>What will change</Trans>
              </div>
              <p className="m-0 text-muted">{change.what}</p>
            </div>
          )}
          {conflict && <Notice tone="bad">{conflict}</Notice>}
          {expanded && <ViewOf file={change.file} view={view} />}
          <div className="flex flex-wrap items-center gap-2">
            <Button size="small" type="text" aria-expanded={expanded} onClick={props.onToggle}>
              {expanded ? t`Hide the change` : t`Show the change`}
            </Button>
            <span className="flex-1" />
            <WithReason reason={props.declineBlocked}>
              <Button size="small" type="outlined" disabled={props.declineBlocked !== null} onClick={() => props.onChoose("decline")}>
                <Trans>Decline</Trans>
              </Button>
            </WithReason>
            <WithReason reason={props.acceptBlocked}>
              <Button size="small" disabled={props.acceptBlocked !== null} onClick={() => props.onChoose("accept")}>
                <Trans>Accept</Trans>
              </Button>
            </WithReason>
          </div>
        </>
      )}
    </li>
  );
}

function ViewOf({ file, view }: { file: string; view: ChangeView | undefined }) {
  if (!view || view.kind === "loading") return <Skeleton className="h-24" />;
  if (view.kind === "error") return <Notice tone="bad">{view.message}</Notice>;
  return <ChangeDiff file={file} lines={view.lines} added={view.added} removed={view.removed} />;
}
