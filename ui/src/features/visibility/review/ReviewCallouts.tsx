// The two explanations around the review's list: why it can no longer be
// decided from here, and where accepted changes will go.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice } from "../../../kit";
import type { ProposalEntry } from "../../../api/visibility";
import type { Freeze } from "./review-model";

export function FreezeCallout({ freeze, onReopen }: { freeze: Freeze; onReopen: (proposal: ProposalEntry) => void }) {
  const { t } = useLingui();
  if (freeze.kind === "newer") {
    return (
      <Notice
        tone="warn"
        role="alert"
        title={t`A newer audit replaced these changes`}
        action={
          <Button size="small" type="outlined" onClick={() => onReopen(freeze.proposal)}>
            <Trans>Review the newer changes</Trans>
          </Button>
        }
      >
        <Trans>Nothing was written. The changes below are what this review opened with; the newer audit proposed its own, against your site as it is now.</Trans>
      </Notice>
    );
  }
  if (freeze.kind === "moved") {
    return (
      <Notice
        tone="warn"
        role="alert"
        title={t`These changes moved on`}
        action={
          <Button size="small" type="outlined" onClick={() => onReopen(freeze.proposal)}>
            <Trans>Review them again</Trans>
          </Button>
        }
      >
        <Trans>The audit proposed its changes again, or another window decided some. Nothing was written; the changes below are what this review opened with.</Trans>
      </Notice>
    );
  }
  return (
    <Notice tone="warn" role="alert" title={t`These changes were decided elsewhere`}>
      <Trans>Nothing was written from here. Another window decided them, or they’re no longer on this computer.</Trans>
    </Notice>
  );
}

const code = "rounded bg-sunk px-1 font-mono text-[0.92em]";

export function ReviewDestination({ git, branch, folder }: { git: boolean; branch: string | null; folder: string }) {
  let text;
  const current = branch;
  if (git && current) {
    text = (
      <Trans>
        Accepted changes are committed to a new branch, <code className={code}>pellora/visibility-…</code>, in <code className={code}>{folder}</code>. Your current branch ({current}) and your live site stay as they are. Merge and deploy when you’re ready.
      </Trans>
    );
  } else if (git) {
    text = (
      <Trans>
        Accepted changes are committed to a new branch, <code className={code}>pellora/visibility-…</code>, in <code className={code}>{folder}</code>. Your current branch and your live site stay as they are. Merge and deploy when you’re ready.
      </Trans>
    );
  } else {
    text = (
      <Trans>
        <code className={code}>{folder}</code> isn’t a git folder, so accepted changes are written straight into it. pellora keeps each original on this computer, outside the folder, so you can undo a change until the next audit. Nothing goes live until you upload your site.
      </Trans>
    );
  }
  return (
    <div className="rounded-lg border border-border bg-sunk/50 px-3.5 py-3 text-sm text-muted" data-review-destination={git ? "git" : "folder"}>
      {text}
    </div>
  );
}
