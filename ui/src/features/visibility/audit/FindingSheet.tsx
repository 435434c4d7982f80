// One finding of the latest audit: where it stands, why it matters, what the
// audit saw, and the one action that fits it. The row is found again by its
// key on every refresh, so a decision made elsewhere shows at once.
import { useState } from "react";
import { t } from "@lingui/core/macro";
import { Trans } from "@lingui/react/macro";
import { Badge, Button, Notice, impactPhrase, scoreLabels, shortenFolder } from "../../../kit";
import type { ProjectRecord } from "../../projects/records";
import { useProjectPanels } from "../../projects/panel-context";
import { loadVisibilityState, type Fetcher, type FindingRow } from "../stores";
import type { PageActions } from "../page/actions";
import { rowNote } from "../page/FindingsTable";
import { useAuditData } from "../page/useAuditData";
import { copyBranchName, dismissSuggestion, undoWrittenFix } from "../review/fix-actions";
import { dayText } from "./texts";

interface Props {
  panelId: string;
  opened: FindingRow;
  project: ProjectRecord;
  userId: string;
  fetcher: Fetcher;
  actions: PageActions;
}

export function FindingSheet({ panelId, opened, project, userId, fetcher, actions }: Props) {
  const { close } = useProjectPanels();
  const data = useAuditData(project.id, userId, fetcher);
  const { desktop, snapshots, state, automation } = data;
  const row = data.rows.find((r) => r.key === opened.key) ?? opened;
  const [failure, setFailure] = useState("");
  const [busy, setBusy] = useState(false);
  const finding = row.finding;
  const latest = snapshots.latest;
  const check = finding.checkId ? latest?.checks.find((c) => c.id === finding.checkId) : undefined;
  const serving = row.serving;
  const change = serving?.change;
  const proposal = serving?.proposal;
  const folder = shortenFolder(proposal?.siteFolder ?? state?.config?.siteFolder ?? "");
  const day = row.at !== null ? dayText(row.at) : "";
  const context = { projectId: project.id, refresh: () => loadVisibilityState(project.id), say: actions.say };
  const act = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setFailure("");
    const error = await work();
    setBusy(false);
    if (error) setFailure(error);
  };
  // A change committed on a branch names the branch in its applied record.
  const applied = change?.applied as { kind?: string; branch?: string | null } | undefined;
  const committedBranch = applied && applied.kind !== "write" ? (applied.branch ?? proposal?.branch ?? null) : null;
  const addFolder = () => (automation ? actions.openSettings() : actions.openSetup());

  let callout: { title: string; text: React.ReactNode; action?: React.ReactNode; faint?: string } | null = null;
  switch (row.status) {
    case "review":
      callout = {
        title: t`A fix is ready for you`,
        text: (change?.summary as string | undefined) || finding.change || "",
        action: (
          <span title={desktop ? undefined : t`Accepting changes needs the desktop app.`}>
            <Button size="small" disabled={!desktop} onClick={actions.openReview}>
              {t`Review fix`}
            </Button>
          </span>
        ),
      };
      break;
    case "fixable":
      callout = {
        title: t`Fixable with your site folder`,
        text: t`With your site’s folder, the next audit prepares this fix for you to accept.`,
        action: (
          <Button size="small" type="outlined" onClick={addFolder}>
            {t`Add folder`}
          </Button>
        ),
      };
      break;
    case "accepted":
      if (committedBranch) {
        const branch = committedBranch;
        callout = {
          title: t`Accepted · not live yet`,
          text: (
            <Trans>
              You accepted the fix on {day}. It is on the branch <code>{branch}</code> in {folder}. Merge and deploy it when you’re ready; the next audit checks it.
            </Trans>
          ),
          action: (
            <Button size="small" type="outlined" onClick={() => void copyBranchName(branch, actions.say)}>
              {t`Copy branch name`}
            </Button>
          ),
        };
      } else {
        callout = {
          title: t`Accepted · not live yet`,
          text: t`You accepted the fix on ${day}. It was written into ${folder}. It goes live when you upload your site; the next audit checks it.`,
          faint: !change?.undoable ? change?.undo?.message : undefined,
          action:
            change?.undoable && proposal ? (
              <Button size="small" type="outlined" disabled={busy || !desktop} onClick={() => void act(() => undoWrittenFix(context, proposal.snapshotId, change))}>
                {t`Undo`}
              </Button>
            ) : undefined,
        };
      }
      break;
    case "declined":
      callout = {
        title: t`You declined this fix`,
        text: day ? t`You declined it on ${day}, so it isn’t proposed again while this check fails.` : t`It isn’t proposed again while this check fails.`,
      };
      break;
    case "suggest":
      callout = { title: t`A suggestion for you`, text: t`pellora doesn’t submit, post or email anything for you. Do it when it suits you; the audit doesn’t check it.` };
      break;
    case "resolved":
      callout = {
        title: t`Resolved`,
        text: day ? t`Fixed by your change accepted on ${day}. The latest audit passes this check.` : t`The latest audit passes this check.`,
      };
      break;
    case "open":
      if (row.note === "opinion") callout = { title: t`The agent’s opinion, not a check`, text: finding.change ?? "" };
      else if (row.note === "waits")
        callout = {
          title: t`Fix waits for the site folder`,
          text: t`A fix is ready, but the site folder isn’t there. Choose it again to review the fix.`,
          action: (
            <Button size="small" type="outlined" onClick={actions.openSettings}>
              {t`Audit settings`}
            </Button>
          ),
        };
      else callout = { title: rowNote(row) ?? t`Open`, text: finding.change ?? "" };
      break;
  }

  const score = row.score ? scoreLabels(row.score).short : "";
  const points = row.points ?? 0;
  const what = row.status === "suggest" ? finding.change : (change?.what as string | undefined);
  const seen = finding.detail?.seen?.replace(/\r?\n$/, "");
  const address = finding.detail?.url || latest?.siteUrl || "";
  const seenWhere = address.replace(/^https?:\/\//, "");
  const version = latest?.checklistVersion ?? 0;
  const auditAt = latest ? dayText(latest.auditedAt) : "";
  const sessionId = latest?.sessionId;
  const checkPoints = check ? check.points : null;

  return (
    <div className="flex flex-col gap-4" data-finding-sheet={row.key}>
      {failure && (
        <Notice tone="bad" title={t`That didn’t work`} role="alert">
          {failure}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        <Badge>{row.score ? t`${score} score · ${points} points` : t`Not scored`}</Badge>
        <Badge>{impactPhrase(finding.impact)}</Badge>
      </div>
      {callout && (
        <Notice tone={row.status === "review" ? "warn" : row.status === "resolved" ? "ok" : "neutral"} title={callout.title} action={callout.action}>
          <span className="flex flex-col gap-1">
            <span>{callout.text}</span>
            {callout.faint && <span className="text-xs text-faint">{callout.faint}</span>}
          </span>
        </Notice>
      )}
      {finding.why && (
        <section className="flex flex-col gap-1">
          <h3 className="m-0 text-[13px] font-semibold">{t`Why it matters`}</h3>
          <p className="m-0 text-[13px] text-muted">{finding.why}</p>
        </section>
      )}
      {what && (
        <section className="flex flex-col gap-1">
          <h3 className="m-0 text-[13px] font-semibold">{t`What will change`}</h3>
          <p className="m-0 text-[13px] text-muted">{what}</p>
        </section>
      )}
      {finding.checkId && (
        <details className="rounded-lg border border-border px-3 py-2 text-[13px] [&[open]_.closed-hint]:hidden">
          <summary className="cursor-pointer">
            <span className="font-medium">{t`Technical detail`}</span>{" "}
            <span className="closed-hint text-xs text-faint">{t`The check, the address and what the audit saw`}</span>
          </summary>
          <dl className="mt-2 grid grid-cols-[6rem_1fr] gap-x-3 gap-y-1">
            <dt className="text-faint">{t`Check`}</dt>
            <dd className="m-0">
              <code>{finding.checkId}</code> · {t`checklist v${version}`}
              {checkPoints !== null ? ` · ${t`${checkPoints} points`}` : ""}
            </dd>
            <dt className="text-faint">{t`Address`}</dt>
            <dd className="m-0 break-all">{address}</dd>
            <dt className="text-faint">{t`Seen`}</dt>
            <dd className="m-0">{t`Audit of ${auditAt}`}</dd>
          </dl>
          {seen && (
            <div className="mt-2 flex flex-col gap-1">
              <span className="text-xs text-faint">{seenWhere ? t`What the audit saw · ${seenWhere}` : t`What the audit saw`}</span>
              <pre className="m-0 whitespace-pre-wrap rounded bg-sunk p-2 text-xs">{seen}</pre>
            </div>
          )}
          {row.status === "review" && <p className="m-0 mt-2 text-xs text-faint">{t`The proposed change, line by line, is in Review fix.`}</p>}
        </details>
      )}
      <div className="flex flex-wrap gap-2">
        {row.status === "suggest" ? (
          <>
            {desktop && (
              <Button type="outlined" disabled={busy} onClick={() => void act(() => dismissSuggestion(context, finding.key, () => close(panelId)))}>
                {t`Dismiss suggestion`}
              </Button>
            )}
            <Button type="text" onClick={() => close(panelId)}>
              {t`Close`}
            </Button>
          </>
        ) : (
          sessionId && (
            <Button type="text" onClick={() => actions.openSession(sessionId)}>
              {t`Open audit session`}
            </Button>
          )
        )}
      </div>
    </div>
  );
}
