// "Review proposed changes": the person reads each change an audit proposed
// for the site folder, accepts or declines it, and one press writes (or
// commits) the accepted ones. The review keeps the proposal it opened with;
// when the folder's proposals move on underneath, it freezes rather than
// send decisions about changes the person no longer sees.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { useEffect, useMemo, useRef, useState } from "react";
import { Button, Notice, Skeleton, scoreLabels, shortenFolder } from "../../../kit";
import { commandErrorText } from "../../../app/helpers";
import { inDesktopApp, visibilityCommands, type ProposalEntry } from "../../../api/visibility";
import { countChanges, diffLines } from "../../../lib/line-diff";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { useLive, type LiveValue } from "../answers/live-value";
import { ChangeRow, type ChangeView } from "./ChangeRow";
import { FreezeCallout, ReviewDestination } from "./ReviewCallouts";
import { copyBranchAction, type Say } from "./fix-actions";
import { firstPendingProposal } from "../stores/audit-model";
import {
  acceptBlock,
  buildDecisions,
  changeConflict,
  changeScoreKind,
  currentEntry,
  foldedLines,
  listedChanges,
  readApplyAnswer,
  readRefusal,
  reviewFreeze,
  tally,
  type Choice,
  type StateRead,
} from "./review-model";

export interface ReviewSheetProps {
  panelId: string;
  projectId: string;
  // The project's visibility state as its store holds it.
  state: LiveValue<StateRead>;
  // The latest site audit's checks, to name the score each change serves.
  latestChecks: LiveValue<readonly { id: string; score: string }[] | undefined>;
  // Reloads the project's visibility state.
  refresh: () => Promise<void>;
  say: Say;
}

export const REVIEW_SHEET = { key: "visibility-review", width: 500 } as const;

interface Failure {
  message: string;
}

export function ReviewSheet({ panelId, projectId, state, latestChecks, refresh, say }: ReviewSheetProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const read = useLive(state);
  const checks = useLive(latestChecks);
  const desktop = inDesktopApp();

  const [opened, setOpened] = useState<ProposalEntry | null>(() => firstPendingProposal(read.state));
  const [choices, setChoices] = useState<ReadonlyMap<string, Choice>>(new Map());
  const [conflicts, setConflicts] = useState<ReadonlyMap<string, string>>(new Map());
  const [views, setViews] = useState<ReadonlyMap<string, ChangeView>>(new Map());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  // A view answer for a proposal the sheet has since left is dropped.
  const generation = useRef(0);

  // Opened while the state was still loading: take the proposal once it arrives.
  useEffect(() => {
    if (opened === null) {
      const first = firstPendingProposal(read.state);
      if (first) setOpened(first);
    }
  }, [opened, read.state]);

  const freeze = opened ? reviewFreeze(opened, read) : null;
  const frozen = freeze !== null;
  const current = opened ? currentEntry(opened, read) : null;
  const listed = useMemo(() => (opened ? listedChanges(opened, current, frozen) : []), [opened, current, frozen]);
  const counts = tally(choices, listed);
  const decided = counts.accepted + counts.declined;

  useUnsavedGuard(panelId, () => decided > 0 && !busy && !frozen);

  const reopen = (proposal: ProposalEntry) => {
    generation.current++;
    setOpened(proposal);
    setChoices(new Map());
    setViews(new Map());
    setConflicts(new Map());
    setExpanded(new Set());
    setFailure(null);
  };

  const loadView = async (proposal: ProposalEntry, changeId: string, sha256: string | undefined) => {
    const at = generation.current;
    setViews((held) => new Map(held).set(changeId, { kind: "loading" }));
    let view: ChangeView;
    try {
      const detail = await visibilityCommands.change(projectId, proposal.snapshotId, changeId);
      if (detail.digest !== proposal.digest || detail.sha256 !== sha256) {
        view = { kind: "error", message: t`This change moved on since the review opened.` };
      } else {
        const lines = diffLines(detail.base ?? "", detail.content);
        const { added, removed } = countChanges(lines);
        view = { kind: "ready", lines: foldedLines(lines), added, removed };
      }
    } catch (error) {
      view = { kind: "error", message: commandErrorText(error) };
    }
    if (at === generation.current) setViews((held) => new Map(held).set(changeId, view));
  };

  const toggle = (changeId: string, sha256: string | undefined) => {
    if (!opened) return;
    const next = new Set(expanded);
    if (next.has(changeId)) next.delete(changeId);
    else {
      next.add(changeId);
      const view = views.get(changeId);
      if (!view || view.kind === "error") void loadView(opened, changeId, sha256);
    }
    setExpanded(next);
  };

  const choose = (changeId: string, choice: Choice | null) => {
    if (frozen) return;
    const next = new Map(choices);
    if (choice) next.set(changeId, choice);
    else next.delete(changeId);
    setChoices(next);
  };

  const folder = shortenFolder(opened?.siteFolder ?? "");

  const submit = async () => {
    if (!opened || busy || frozen || decided === 0) return;
    setBusy(true);
    setFailure(null);
    try {
      const answer = readApplyAnswer(await visibilityCommands.apply(projectId, opened.snapshotId, buildDecisions(choices, listed), opened.digest));
      const count = answer.accepted.length;
      await refresh();
      close(panelId);
      if (answer.kind === "commit" && answer.branch) {
        const branch = answer.branch;
        say(plural(count, { one: `Committed # change to ${branch}`, other: `Committed # changes to ${branch}` }), copyBranchAction(branch, say));
      } else if (answer.kind === "write") {
        say(plural(count, { one: `Wrote # change into ${folder}`, other: `Wrote # changes into ${folder}` }));
      } else {
        say(t`Saved your decisions`);
      }
    } catch (error) {
      const refusal = readRefusal(error, listed, choices, conflicts, commandErrorText(error));
      if (refusal.kind === "stale") {
        setConflicts(refusal.conflicts);
        setChoices(refusal.choices);
        setFailure({ message: t`Some accepted changes no longer fit their files. Nothing was written; decline them or leave them for the next audit.` });
      } else if (refusal.kind === "changed") {
        await refresh().catch(() => {});
        setChoices(new Map());
        setConflicts(new Map());
        setFailure({ message: refusal.message });
      } else {
        setFailure({ message: refusal.message });
      }
    } finally {
      setBusy(false);
    }
  };

  if (!opened) {
    if (read.status === "loading" || (read.status !== "browser" && read.state === null && read.status !== "error")) {
      return (
        <div className="flex flex-col gap-3 p-5" data-review-state="loading">
          <Skeleton className="h-24" />
          <Skeleton className="h-24" />
        </div>
      );
    }
    return (
      <div className="flex flex-col gap-4 p-5" data-review-state="empty">
        <Notice tone="ok" title={t`Nothing waits for you`}>
          <Trans>Every proposed change has been decided. The next audit proposes new ones if it finds something to fix.</Trans>
        </Notice>
        <div>
          <Button type="outlined" onClick={() => close(panelId)}>
            <Trans>Close</Trans>
          </Button>
        </div>
      </div>
    );
  }

  const git = opened.git;
  const sameFolder = (current ?? opened).sameFolder;
  const desktopOnly = t`Needs the desktop app.`;
  const fallbackConflict = t`The file changed after the audit, so this change no longer fits it. Decline it, or leave it: the next audit proposes it again against the new file.`;
  const blockText = {
    frozen: t`These changes moved on.`,
    conflict: t`This change no longer fits the file.`,
    browser: desktopOnly,
    folder: t`The site folder changed since this audit.`,
  } as const;

  const submitLabel =
    counts.accepted > 0
      ? git
        ? plural(counts.accepted, { one: "Commit # change", other: "Commit # changes" })
        : plural(counts.accepted, { one: "Write # change", other: "Write # changes" })
      : counts.declined > 0
        ? t`Save decisions`
        : git
          ? t`Commit changes`
          : t`Write changes`;
  const undecidedText = counts.undecided > 0 ? plural(counts.undecided, { one: "# undecided stays waiting.", other: "# undecided stay waiting." }) : "";
  const submitLine =
    counts.accepted > 0
      ? [git ? t`Commits to a new pellora/visibility branch. Your live site doesn’t change.` : t`Writes into ${folder}. It goes live when you upload your site.`, undecidedText].filter(Boolean).join(" ")
      : decided === 0
        ? git
          ? t`Accept or decline a change to continue. Nothing is written until you press Commit.`
          : t`Accept or decline a change to continue. Nothing is written until you press Write.`
        : t`Declined changes aren’t proposed again.`;
  const submitBlocked = !desktop ? desktopOnly : frozen ? blockText.frozen : null;

  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-review-state={frozen ? "frozen" : "open"} data-snapshot={opened.snapshotId}>
        {freeze && <FreezeCallout freeze={freeze} onReopen={reopen} />}
        {failure && (
          <Notice tone="bad" role="alert" title={t`Nothing was written`}>
            {failure.message}
          </Notice>
        )}
        <ReviewDestination git={git} branch={opened.branch} folder={folder} />
        {!frozen && !sameFolder && (
          <Notice tone="warn" title={t`The site folder changed since this audit`}>
            <Trans>These changes were prepared for {folder}. Set that folder again in Audit settings, or wait for the next audit to propose them for the folder set now.</Trans>
          </Notice>
        )}
        <Progress listed={listed.length} accepted={counts.accepted} declined={counts.declined} choices={listed.map((change) => choices.get(change.id))} />
        <ul className="m-0 flex list-none flex-col gap-3 p-0">
          {listed.map((change) => {
            const conflict = changeConflict(change, conflicts, fallbackConflict);
            const block = acceptBlock(frozen, conflict, desktop, sameFolder);
            const kind = changeScoreKind(change, checks);
            return (
              <ChangeRow
                key={change.id}
                change={change}
                choice={choices.get(change.id)}
                conflict={conflict}
                view={views.get(change.id)}
                expanded={expanded.has(change.id)}
                frozen={frozen}
                scoreShort={kind ? scoreLabels(kind).short : null}
                acceptBlocked={block ? blockText[block] : null}
                declineBlocked={frozen ? blockText.frozen : !desktop ? desktopOnly : null}
                onToggle={() => toggle(change.id, change.sha256)}
                onChoose={(choice) => choose(change.id, choice)}
              />
            );
          })}
        </ul>
        <p className="sr-only" aria-live="polite">
          {plural(counts.undecided, { one: "# change left to decide", other: "# changes left to decide" })}
        </p>
        <p className="m-0 text-xs text-muted" data-review-line="">
          {submitLine}
        </p>
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <span title={submitBlocked ?? undefined} className="inline-flex">
            <Button loading={busy} disabled={submitBlocked !== null || decided === 0 || busy} onClick={() => void submit()} data-review-submit="">
              {submitLabel}
            </Button>
          </span>
        }
      />
    </>
  );
}

function Progress({ listed, accepted, declined, choices }: { listed: number; accepted: number; declined: number; choices: (Choice | undefined)[] }) {
  const decided = accepted + declined;
  return (
    <div className="flex flex-col gap-1.5 text-xs text-muted" data-review-progress="">
      <span>
        <Trans>
          {decided} of {listed} decided
        </Trans>
      </span>
      <div className="flex gap-1" aria-hidden>
        {choices.map((choice, at) => (
          <span key={at} className={choice === "accept" ? "h-1.5 flex-1 rounded-full bg-accent" : choice === "decline" ? "h-1.5 flex-1 rounded-full bg-faint" : "h-1.5 flex-1 rounded-full bg-sunk"} />
        ))}
      </div>
      {decided > 0 && (
        <span>
          <Trans>
            {accepted} accepted · {declined} declined
          </Trans>
        </span>
      )}
    </div>
  );
}

export type { LiveValue };
