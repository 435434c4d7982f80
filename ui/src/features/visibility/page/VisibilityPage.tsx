// A project's Visibility page: how easily people find the project in search
// engines and in AI assistants. The site audit's half is drawn here; the AI
// answers half and every sheet share the page's notice line and actions.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { t } from "@lingui/core/macro";
import { useLingui } from "@lingui/react";
import { Button, Notice, Skeleton, addressHost } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { commandErrorText } from "../../../app/helpers";
import { visibilityCommands } from "../../../api/visibility";
import { automationStore } from "../../automations/store";
import { nextRun } from "../../automations/schedule";
import { reasonText } from "../../automations/run-texts";
import { runNow as startAutomation } from "../../automations/scheduler";
import { listTime } from "../../../i18n/formats";
import { PageHeader } from "../../workspace/page";
import type { ProjectRecord } from "../../projects/records";
import { useProjectPanels } from "../../projects/panel-context";
import { loadVisibilityState, useAnswers, type Fetcher } from "../stores";
import { openVisibilitySheets } from "../audit/open-sheets";
import type { PageActions, PageHost } from "./actions";
import { AnswersHalf } from "./AnswersHalf";
import { AuditNotices } from "./AuditNotices";
import { FindingsSection } from "./FindingsTable";
import { useStillShown } from "../../../app/native-dialog";
import { inspectFolder, pickFolder } from "./folder-choice";
import { Introduction } from "./Introduction";
import { useNoticeLine } from "./NoticeLine";
import { ScoreTile } from "./ScoreTiles";
import { useAuditData } from "./useAuditData";
import { WeeklyAuditCard } from "./WeeklyAuditCard";

const RUNNING_RELOAD_MS = 60_000;

export default function VisibilityPage({ project, userId, host }: { project: ProjectRecord; userId: string; host: PageHost }) {
  useLingui();
  const { request } = useRequestContext();
  const fetcher = useCallback<Fetcher>((path) => request(path), [request]);
  const data = useAuditData(project.id, userId, fetcher);
  // The answers load beside the audits, not once the audit's half is drawn.
  const answers = useAnswers(project.id, fetcher);
  const { model, visibility, snapshots, automation, state, desktop } = data;
  const { say, line } = useNoticeLine();
  const panels = useProjectPanels();

  const latest = snapshots.items[0];
  const website = project.website ?? "";
  const siteHost = addressHost(latest?.siteUrl ?? "") || addressHost(website) || project.name;

  const shown = useStillShown();
  const held = useRef({ automation, state });
  held.current = { automation, state };

  const actions = useMemo<PageActions>(() => {
    const sheets = openVisibilitySheets(panels, { project, userId, fetcher, host, actions: () => actions });
    const actions: PageActions = {
      say,
      openSession: (sessionId) => host.openSession(project.id, sessionId),
      openSetup: sheets.setup,
      openSettings: sheets.settings,
      openScore: sheets.score,
      openFinding: sheets.finding,
      openReview: sheets.review,
      editAutomation: () => {
        const id = held.current.automation?.id;
        if (id) sheets.editAutomation(id);
      },
      editAutomationOf: sheets.editAutomation,
      openProviders: sheets.providers,
      reloadAutomations: () => void automationStore.load(userId, true),
      runNow: () => {
        const id = held.current.automation?.id;
        if (!id) return;
        startAutomation(id).then(
          (run) => {
            if (!run) return;
            if (run.outcome === "failed") return say(reasonText(run) || t`The audit couldn’t start.`);
            const sessionId = run.sessionId;
            say(t`Audit started in a new session`, sessionId ? { label: t`Open session`, run: () => host.openSession(project.id, sessionId) } : undefined);
          },
          (failure) => say(commandErrorText(failure) || t`The audit couldn’t start.`),
        );
      },
      resume: () => {
        const id = held.current.automation?.id;
        if (!id) return;
        automationStore.resume(userId, id).then(
          (resumed) => {
            const next = nextRun(resumed, Date.now());
            const when = next !== null ? listTime(next) : "";
            say(next !== null ? t`Weekly audit resumed · next audit ${when}` : t`Weekly audit resumed`);
          },
          (failure) => say(commandErrorText(failure)),
        );
      },
      chooseFolder: () => {
        void (async () => {
          const path = await pickFolder(shown, held.current.state?.config?.siteFolder);
          if (!path) return;
          const chosen = await inspectFolder(path);
          if (!shown.current) return;
          if (!chosen.path) return say(chosen.error || t`That folder can’t be used.`);
          try {
            await visibilityCommands.configSet(project.id, held.current.state?.config?.automationId ?? null, chosen.path);
            await loadVisibilityState(project.id);
            const folder = chosen.path;
            const why = chosen.inspection?.gitError;
            say(why ? t`Site folder set to ${folder}, but git couldn’t read it: ${why}` : t`Site folder set to ${folder}`);
          } catch (failure) {
            say(commandErrorText(failure) || t`That folder can’t be used.`);
          }
        })();
      },
    };
    return actions;
  }, [panels, project, userId, fetcher, host, say, shown]);

  // A run that ended may have saved an audit; a running one is looked at
  // every minute.
  const endedAt = data.runs[0]?.endedAt ?? null;
  const reload = snapshots.reload;
  useEffect(() => {
    if (endedAt !== null) reload();
  }, [endedAt, reload]);
  useEffect(() => {
    if (model.audit !== "running") return;
    const timer = setInterval(reload, RUNNING_RELOAD_MS);
    return () => clearInterval(timer);
  }, [model.audit, reload]);

  const projectName = project.name;
  const header = (
    <PageHeader
      crumbs={[project.name, t`Visibility`]}
      title={t`Visibility`}
      description={t`How easily people find ${projectName}, in search engines and in AI assistants.`}
    />
  );

  if (visibility.status === "error" && !visibility.state)
    return (
      <div className="@container flex flex-col gap-6" data-visibility-page="">
        {header}
        <Notice tone="bad" title={t`Visibility couldn’t be read from this computer`} action={<Button size="small" type="outlined" onClick={() => void loadVisibilityState(project.id)}>{t`Retry`}</Button>}>
          {visibility.error}
        </Notice>
      </div>
    );

  if (model.phase === "loading")
    return (
      <div className="@container flex flex-col gap-6" data-visibility-page="" aria-busy="true">
        {header}
        <Skeleton className="h-40 w-full" />
      </div>
    );

  if (model.phase === "intro")
    return (
      <div className="@container flex flex-col gap-6" data-visibility-page="">
        {header}
        {!desktop && <AuditNotices data={data} actions={actions} />}
        <Introduction name={project.name} website={website} onSetUp={actions.openSetup} />
        {line}
      </div>
    );

  const blockedTip =
    model.runBlocked === "browser"
      ? t`Audits run in the desktop app.`
      : model.runBlocked === "running"
        ? t`An audit is running.`
        : model.runBlocked === "off"
          ? model.audit === "elsewhere"
            ? t`Set up the audit on this computer first.`
            : t`Turn the weekly audit on first.`
          : undefined;
  const runDisabled = snapshots.status === "loading" || model.runBlocked !== null;

  return (
    <div className="@container flex flex-col gap-6" data-visibility-page="">
      {header}
      <AuditNotices data={data} actions={actions} />
      <section className="flex flex-col gap-4" aria-labelledby="visibility-audit">
        <div className="flex flex-wrap items-end gap-3">
          <div className="flex min-w-0 grow basis-72 flex-col gap-0.5">
            <h2 id="visibility-audit" className="m-0 text-lg font-semibold">
              {t`Site audit`}
            </h2>
            <p className="m-0 text-[13px] text-muted">{t`Weekly check of ${siteHost} against fixed checks`}</p>
          </div>
          {desktop && automation && (
            <Button type="outlined" onClick={actions.openSettings}>
              {t`Audit settings`}
            </Button>
          )}
          <span title={blockedTip}>
            <Button type={model.runPrimary ? undefined : "outlined"} disabled={runDisabled} onClick={actions.runNow}>
              {t`Run audit now`}
            </Button>
          </span>
        </div>
        <div className="grid grid-cols-1 gap-4 @min-[760px]:grid-cols-3">
          <ScoreTile kind="seo" data={data} actions={actions} />
          <ScoreTile kind="aeo" data={data} actions={actions} />
          <WeeklyAuditCard data={data} actions={actions} />
        </div>
        <FindingsSection data={data} actions={actions} />
      </section>
      <AnswersHalf project={project} userId={userId} fetcher={fetcher} answers={answers} request={request} actions={actions} />
      {line}
    </div>
  );
}
