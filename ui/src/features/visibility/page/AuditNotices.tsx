// The site audit's notices, in the page model's order: each says what
// happened and offers the one action that helps.
import type { ReactNode } from "react";
import { plural, t } from "@lingui/core/macro";
import { Button, Notice, shortenFolder } from "../../../kit";
import { clockText } from "../../automations/texts";
import { agentName, reasonText } from "../../automations/run-texts";
import { dayText } from "../audit/texts";
import { firstPendingProposal, type AuditNotice } from "../stores";
import type { PageActions } from "./actions";
import type { AuditData } from "./useAuditData";

const DEFAULT_GRACE_MINUTES = 720;

export function AuditNotices({ data, actions }: { data: AuditData; actions: PageActions }) {
  const { model, snapshots, automation, state } = data;
  const run = model.run;
  const latest = snapshots.items[0];
  const lastDay = latest ? dayText(latest.auditedAt) : "";
  const lastScores = latest ? " " + t`Scores below are from ${lastDay}.` : "";
  const sessionId = run?.sessionId;
  const openRun = sessionId ? (
    <Button size="small" type="outlined" onClick={() => actions.openSession(sessionId)}>
      {t`Open session`}
    </Button>
  ) : null;
  const button = (label: string, onClick: () => void) => (
    <Button size="small" type="outlined" onClick={onClick}>
      {label}
    </Button>
  );

  const one = (notice: AuditNotice): { title: string; text: string; action?: ReactNode; tone: "warn" | "info" | "neutral" | "bad" } => {
    const at = run ? (run.scheduledFor ?? run.startedAt ?? run.createdAt) : Date.now();
    const day = dayText(at);
    const time = clockText(at);
    switch (notice) {
      case "browser":
        return {
          tone: "info",
          title: t`Audits run in the desktop app`,
          text: t`You can read scores and findings here. Running an audit, choosing a site folder and accepting changes need the pellora desktop app.`,
        };
      case "missed": {
        const start = clockText(at);
        const end = clockText(at + (automation?.graceMinutes ?? DEFAULT_GRACE_MINUTES) * 60_000);
        return { tone: "warn", title: t`This week’s audit was missed`, text: t`pellora wasn’t open on ${day} between ${start} and ${end}.` + lastScores, action: button(t`Run audit now`, actions.runNow) };
      }
      case "failed": {
        const reason = run ? reasonText(run) : "";
        const agent = run ? agentName(run) : "";
        return {
          tone: "bad",
          title: t`The last audit failed`,
          text: (reason ? t`${reason} on ${day} at ${time}.` : t`${agent} stopped with an error on ${day} at ${time}.`) + lastScores,
          action: (
            <>
              {openRun}
              {button(t`Run again`, actions.runNow)}
            </>
          ),
        };
      }
      case "no_result":
        return {
          tone: "warn",
          title: t`The last audit didn’t save a result`,
          text:
            t`The run on ${day} ended without saving scores, for example because the site didn’t answer every request. Open the session to see what happened, or run it again later.` +
            lastScores,
          action: (
            <>
              {openRun}
              {button(t`Run again`, actions.runNow)}
            </>
          ),
        };
      case "skipped": {
        const reason = run ? reasonText(run) : "";
        return {
          tone: "warn",
          title: t`This week’s audit didn’t start`,
          text:
            (reason
              ? t`${reason} on ${day}. Choose another agent in Automations, or fix it and run the audit now.`
              : t`It was skipped on ${day}. Check its agent in Automations, then run the audit now.`) + lastScores,
          action: (
            <>
              {button(t`Edit in Automations`, actions.editAutomation)}
              {button(t`Run audit now`, actions.runNow)}
            </>
          ),
        };
      }
      case "paused":
        return { tone: "neutral", title: t`The weekly audit is paused`, text: t`It was paused in Automations.` + lastScores, action: button(t`Resume`, actions.resume) };
      case "deleted":
        return {
          tone: "warn",
          title: t`The weekly audit was deleted`,
          text: t`Its automation was deleted in Automations. Your score history is kept; turn the audit on again to keep it going.`,
          action: button(t`Turn on again`, actions.openSetup),
        };
      case "off":
        return { tone: "neutral", title: t`The weekly audit is off`, text: t`Your score history is kept. Turn the audit on again to keep it going.`, action: button(t`Turn on again`, actions.openSetup) };
      case "unreadable":
        return {
          tone: "warn",
          title: t`The weekly audit’s automation couldn’t be read`,
          text: t`Automations couldn’t be read on this computer, so the audit’s schedule and last run aren’t known. Your audits and proposed changes are safe.`,
          action: button(t`Retry`, actions.reloadAutomations),
        };
      case "elsewhere":
        return {
          tone: "neutral",
          title: t`The weekly audit isn’t set up on this computer`,
          text: t`These scores come from audits run on another computer, which keeps its own schedule and proposed changes. Set it up here only if this computer should run the audit instead.`,
          action: button(t`Set up here`, actions.openSetup),
        };
      case "folder_missing": {
        const folder = shortenFolder(state?.config?.siteFolder ?? "");
        return { tone: "warn", title: t`Site folder not found`, text: t`${folder} isn’t there anymore. Audits report only until you choose it again.`, action: button(t`Choose folder…`, actions.chooseFolder) };
      }
      case "needs": {
        const proposal = firstPendingProposal(state);
        const from = proposal?.proposedAt ? dayText(proposal.proposedAt) : "";
        return {
          tone: "info",
          title: plural(model.pending, { one: "# proposed change waits for you", other: "# proposed changes wait for you" }),
          text: (from ? t`From the audit on ${from}.` + " " : "") + t`Nothing changes on your site until you accept a change, and you decide when it goes live.`,
          action: (
            <Button size="small" onClick={actions.openReview}>
              {t`Review changes`}
            </Button>
          ),
        };
      }
    }
  };

  if (model.notices.length === 0) return null;
  return (
    <div className="flex flex-col gap-2" data-visibility-notices="">
      {model.notices.map((notice) => {
        const shown = one(notice);
        return (
          <Notice key={notice} tone={shown.tone} title={shown.title} action={shown.action}>
            <span data-notice={notice}>{shown.text}</span>
          </Notice>
        );
      })}
    </div>
  );
}
