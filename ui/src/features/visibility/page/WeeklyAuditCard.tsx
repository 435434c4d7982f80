// The weekly audit at a glance: the last (or current) run, the next one and
// where accepted fixes stand.
import { plural, t } from "@lingui/core/macro";
import { Button, RunStatusBadge, TitledRowsCard, type TitledRow } from "../../../kit";
import { fullTime, listTime } from "../../../i18n/formats";
import { agentName, outcomeText, reasonText } from "../../automations/run-texts";
import { nextRun } from "../../automations/schedule";
import { dayText, nextSlotText } from "../audit/texts";
import { acceptedFixCount } from "../stores";
import type { PageActions } from "./actions";
import type { AuditData } from "./useAuditData";

export function WeeklyAuditCard({ data, actions }: { data: AuditData; actions: PageActions }) {
  const { model, automation, snapshots, state, desktop } = data;
  const run = model.run;
  const latest = snapshots.items[0];
  const rows: TitledRow[] = [];

  if (model.audit === "running" && run) {
    const started = listTime(run.startedAt ?? run.createdAt);
    rows.push({ key: "now", title: t`Now`, value: t`Started ${started}`, detail: agentName(run) });
  } else if (model.audit === "missed" && run) {
    const day = dayText(run.scheduledFor ?? run.createdAt);
    rows.push({ key: "last", title: t`Last`, value: t`Missed ${day}`, detail: t`pellora was closed` });
  } else if (model.audit === "failed" && run) {
    const at = listTime(run.endedAt ?? run.createdAt);
    rows.push({ key: "last", title: t`Last`, value: t`Failed ${at}`, detail: reasonText(run) });
  } else if (run && run.outcome !== "running" && run.outcome !== "needs_you") {
    const pages = latest && latest.sessionId && latest.sessionId === run.sessionId ? (snapshots.latest?.pages?.length ?? 0) : 0;
    const detail = [outcomeText(run.outcome), pages > 0 ? plural(pages, { one: "# page", other: "# pages" }) : ""].filter(Boolean).join(" · ");
    rows.push({ key: "last", title: t`Last`, value: listTime(run.startedAt ?? run.createdAt), detail });
  } else if (latest) {
    rows.push({ key: "last", title: t`Last`, value: listTime(latest.auditedAt) });
  } else rows.push({ key: "last", title: t`Last`, value: t`Not audited yet` });

  if (!desktop) rows.push({ key: "next", title: t`Next`, value: t`Desktop app only` });
  else if (model.audit === "paused") rows.push({ key: "next", title: t`Next`, value: t`None while paused` });
  else if (model.audit === "elsewhere") rows.push({ key: "next", title: t`Next`, value: t`Not on this computer` });
  else if (model.audit === "unknown") rows.push({ key: "next", title: t`Next`, value: t`Not set up here` });
  else if (automation) {
    const next = nextRun(automation, Date.now());
    rows.push(
      next === null
        ? { key: "next", title: t`Next`, value: t`None` }
        : { key: "next", title: t`Next`, value: nextSlotText(next), detail: fullTime(next) },
    );
  } else rows.push({ key: "next", title: t`Next`, value: t`None · turned off` });

  if (desktop) {
    const accepted = acceptedFixCount(state, snapshots.latest);
    if (model.reportOnly || model.folderMissing)
      rows.push({ key: "fixes", title: t`Fixes`, value: t`Report only`, detail: model.folderMissing ? t`folder not found` : t`no site folder` });
    else if (accepted > 0)
      rows.push({
        key: "fixes",
        title: t`Not live`,
        value: plural(accepted, { one: "# accepted change", other: "# accepted changes" }),
        detail: state?.folder?.git ? t`on a branch` : t`written to your folder`,
      });
    else if (automation) rows.push({ key: "fixes", title: t`With`, value: agentName(automation), detail: t`new session each week` });
  }

  const sessionId = run?.sessionId;
  const footer = (
    <>
      {sessionId && (
        <Button size="small" type="text" onClick={() => actions.openSession(sessionId)}>
          {model.audit === "running" ? t`Open session` : t`Last session`}
        </Button>
      )}
      {desktop && automation && (
        <Button size="small" type="text" onClick={actions.editAutomation}>
          {t`Edit in Automations`}
        </Button>
      )}
    </>
  );
  return <TitledRowsCard title={t`Weekly audit`} badge={desktop ? <RunStatusBadge status={model.audit} /> : undefined} rows={rows} footer={footer} />;
}
