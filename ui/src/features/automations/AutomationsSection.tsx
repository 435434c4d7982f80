// The project's Automations section: its automations and their runs, with
// sheets to make, edit and delete automations and to see one run. Everything
// comes from the automation store; runs start and stop through the scheduler.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { MoreHorizontal, Plus, RefreshCw, SquareArrowOutUpRight } from "lucide-react";
import { isDesktopApp } from "../../api/ipc";
import { openAccount } from "../../app/account-tab";
import { formatLocale } from "../../i18n/i18n";
import { fullTime, listTime, relativeTime } from "../../i18n/formats";
import { ActionMenu, Button, EmptyState, FilterSelect, Notice, Segmented, Toast, cn } from "../../kit";
import { DataTable, TablePager, TableSearch, TableToolbar, useDataTableModel, type Column } from "../../kit/table/DataTable";
import { useProjectPanels } from "../projects/panel-context";
import { useRequestContext } from "../../app/RequestContext";
import type { ProjectRecord } from "../projects/records";
import { AgentTile } from "../sessions/AgentTile";
import { scanAgents } from "../sessions/detection";
import { PageHeader } from "../workspace/page";

import { DeleteSheet } from "./DeleteSheet";
import { EditorSheet } from "./EditorSheet";
import { changesWaitText, pendingBySession, useVisibilityRunResults, useVisibilityState } from "../visibility/stores";
import { OutcomeBadge, RunReason } from "./OutcomeBadge";
import { RUN_OUTCOMES, type Automation, type AutomationProject, type AutomationRun, type RunOutcome } from "./records";
import { agentName, outcomeText, reasonText } from "./run-texts";
import { RunSheet } from "./RunSheet";
import { desktopOnlyText, runNow } from "./scheduler";
import { nextRun, nextSlot } from "./schedule";
import { filterRuns, listGroups, NO_FILTERS, RUNS_PAGE, type RunFilters } from "./section-rules";
import { failureMessage } from "./start-run";
import { automationStore } from "./store";
import { automationName, runDurationText, scheduleText } from "./texts";
import { useAgents } from "./useAgents";

export type AutomationsView = "automations" | "runs";
export type AutomationsRequest = { view: AutomationsView; automationId: string | null; seq: number };

const REFRESH_MS = 30_000;
const NOTICE_MS = 8_000;

type SectionNotice = { text: string; action?: { label: string; run: () => void } };

interface Props {
  project: ProjectRecord;
  userId: string;
  request: AutomationsRequest | null;
  openSession: (projectId: string, sessionId: string) => void;
}

const openProviders = () => openAccount("providers");

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function AutomationsSection({ project: record, userId, request, openSession }: Props) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  // Automations keep the project as last known, to start sessions with it.
  const project: AutomationProject = useMemo(() => ({ ...record }), [record]);
  const state = useSyncExternalStore(automationStore.subscribe.bind(automationStore), () => automationStore.snapshot(userId));
  const { agents, scanning } = useAgents();
  const now = useNow();
  const desktop = isDesktopApp();
  const [view, setView] = useState<AutomationsView>("automations");
  const [search, setSearch] = useState("");
  const [filters, setFilters] = useState<RunFilters>(NO_FILTERS);
  const [page, setPage] = useState(0);
  const [notice, setNotice] = useState<SectionNotice | null>(null);

  useEffect(() => void automationStore.load(userId), [userId]);
  useEffect(() => {
    if (!request) return;
    setView(request.view);
    setFilters({ ...NO_FILTERS, automationId: request.automationId ?? "all" });
    setPage(0);
  }, [request]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const automations = useMemo(() => state.automations.filter((automation) => automation.projectId === project.id), [state.automations, project.id]);
  const runs = useMemo(() => state.runs.filter((run) => run.projectId === project.id), [state.runs, project.id]);
  const needsYou = runs.filter((run) => run.outcome === "needs_you").length;
  // Changes an audit run proposed that still wait in Visibility, per session.
  const visibilityState = useVisibilityState(project.id).state;
  const visibilityWaits = useMemo(() => pendingBySession(visibilityState), [visibilityState]);
  // What the Visibility automations' runs saved, read again as each run ends.
  const lastEnded = useMemo(() => Math.max(0, ...runs.map((run) => run.endedAt ?? 0)), [runs]);
  const { request: backend } = useRequestContext();
  const fetcher = useCallback((path: string) => backend(path), [backend]);
  useVisibilityRunResults(project.id, fetcher, lastEnded);

  const showRuns = useCallback((automationId: string | null) => {
    setView("runs");
    setFilters({ ...NO_FILTERS, automationId: automationId ?? "all" });
    setPage(0);
  }, []);
  const openEditor = useCallback(
    (automationId: string | null) =>
      openPanel(
        automationId ? () => t`Edit automation` : () => t`New automation`,
        (panelId) => <EditorSheet panelId={panelId} userId={userId} project={project} automationId={automationId} openProviders={openProviders} showRuns={showRuns} />,
        undefined,
        500,
        automationId ? `automation-${automationId}` : "automation-new",
      ),
    [openPanel, t, userId, project, showRuns],
  );
  const openRun = useCallback(
    (run: AutomationRun) =>
      openPanel(() => automationName(run.name), () => <RunSheet userId={userId} runId={run.id} openSession={openSession} editAutomation={(id) => openEditor(id)} />, undefined, 460, `run-${run.id}`),
    [openPanel, userId, openSession, openEditor],
  );
  const openDelete = useCallback(
    (automation: Automation) =>
      openPanel(
        () => t`Delete this automation?`,
        (panelId) => (
          <DeleteSheet panelId={panelId} userId={userId} automationId={automation.id} projectName={project.name} onDeleted={(name) => setNotice({ text: t`Deleted “${name}”` })} />
        ),
        undefined,
        460,
        `automation-delete-${automation.id}`,
      ),
    [openPanel, t, userId, project.name],
  );

  const fail = (failure: unknown) => setNotice({ text: failureMessage(failure) });
  const start = (automation: Automation) => {
    const name = automationName(automation.name);
    runNow(automation.id).then((run) => {
      if (!run) return;
      if (run.outcome === "failed") return setNotice({ text: reasonText(run) || t`Failed` });
      const sessionId = run.sessionId;
      setNotice({
        text: automation.sessionMode === "reuse" ? t`Started “${name}” in its session` : t`Started “${name}” in a new session`,
        action: sessionId ? { label: t`Open session`, run: () => openSession(run.projectId, sessionId) } : undefined,
      });
    }, fail);
  };
  const pause = (automation: Automation) => {
    const name = automationName(automation.name);
    automationStore.pause(userId, automation.id).then(() => setNotice({ text: t`Paused “${name}”` }), fail);
  };
  const resume = (automation: Automation) => {
    const name = automationName(automation.name);
    automationStore.resume(userId, automation.id).then((resumed) => {
      const next = nextRun(resumed, Date.now());
      const when = next !== null ? relativeTime(next) : "";
      setNotice({ text: next !== null ? t`Resumed “${name}” · next run ${when}` : t`Resumed “${name}”` });
    }, fail);
  };

  const newButton = (
    <Button icon={<Plus size={16} aria-hidden />} onClick={() => openEditor(null)}>
      <Trans>New automation</Trans>
    </Button>
  );
  const projectName = project.name;
  const switcher = (
    <Segmented
      aria-label={t`Automations or runs`}
      value={view}
      onChange={(next) => {
        setView(next);
        setPage(0);
      }}
      options={[
        { value: "automations", label: t`Automations` },
        {
          value: "runs",
          title: needsYou > 0 ? plural(needsYou, { one: "Runs · # needs you", other: "Runs · # need you" }) : undefined,
          label: (
            <span className="flex items-center gap-1.5">
              {t`Runs`}
              {needsYou > 0 && (
                <span className="flex items-center gap-1 text-warn" data-needs-you="">
                  <span className="size-1.5 rounded-full bg-warn" aria-hidden />
                  {plural(needsYou, { one: "# needs you", other: "# need you" })}
                </span>
              )}
            </span>
          ),
        },
      ]}
    />
  );
  const showNew = view === "runs" || automations.length > 0;

  return (
    <div className="flex flex-col gap-6" data-automations-section={view}>
      <PageHeader
        crumbs={[projectName, t`Automations`]}
        title={t`Automations`}
        description={t`Prompts that start an agent on a schedule, in a session of ${projectName}. They run on this computer while Pellora is open.`}
        actions={
          <span className="flex items-center gap-2">
            {switcher}
            {showNew && newButton}
          </span>
        }
      />
      {!desktop && (
        <Notice tone="info" title={t`Automations run in the desktop app`}>
          <Trans>You can set them up here, but nothing runs in a browser. Open the Pellora desktop app to run them.</Trans>
        </Notice>
      )}
      {state.status === "error" ? (
        <Notice
          tone="bad"
          role="alert"
          action={
            <Button size="small" type="outlined" onClick={() => void automationStore.load(userId, true)}>
              <Trans>Retry</Trans>
            </Button>
          }
        >
          <Trans>Automations couldn’t be read from this computer.</Trans>
        </Notice>
      ) : view === "automations" ? (
        <AutomationsList
          automations={automations}
          runs={runs}
          loading={state.status === "loading"}
          search={search}
          setSearch={setSearch}
          now={now}
          projectName={projectName}
          agents={agents}
          scanning={scanning}
          newButton={newButton}
          actions={{ open: (automation) => openEditor(automation.id), start, pause, resume, remove: openDelete, openSession }}
        />
      ) : (
        <RunsTable
          automations={automations}
          runs={runs}
          loading={state.status === "loading"}
          filters={filters}
          setFilters={(next) => {
            setFilters(next);
            setPage(0);
          }}
          page={page}
          setPage={setPage}
          now={now}
          projectName={projectName}
          openRun={openRun}
          openSession={openSession}
          visibilityWaits={visibilityWaits}
        />
      )}
      {notice && (
        <Toast sidebar>
          <span className="min-w-0 flex-1" data-automations-notice="">
            {notice.text}
          </span>
          {notice.action && (
            <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={notice.action.run}>
              {notice.action.label}
            </Button>
          )}
          <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={() => setNotice(null)}>
            <Trans>Dismiss</Trans>
          </Button>
        </Toast>
      )}
    </div>
  );
}

interface RowActions {
  open: (automation: Automation) => void;
  start: (automation: Automation) => void;
  pause: (automation: Automation) => void;
  resume: (automation: Automation) => void;
  remove: (automation: Automation) => void;
  openSession: (projectId: string, sessionId: string) => void;
}

function AutomationsList({
  automations,
  runs,
  loading,
  search,
  setSearch,
  now,
  projectName,
  agents,
  scanning,
  newButton,
  actions,
}: {
  automations: Automation[];
  runs: AutomationRun[];
  loading: boolean;
  search: string;
  setSearch: (text: string) => void;
  now: number;
  projectName: string;
  agents: ReturnType<typeof useAgents>["agents"];
  scanning: boolean;
  newButton: React.ReactNode;
  actions: RowActions;
}) {
  const { t } = useLingui();
  const desktop = agents.desktop;
  const latestRun = useCallback((automation: Automation) => runs.find((run) => run.automationId === automation.id), [runs]);
  const columns = useMemo<Column<Automation>[]>(
    () => [
      {
        id: "name",
        header: t`Automation`,
        cell: ({ row: { original: automation } }) => (
          <span className="flex min-w-0 items-center gap-2">
            <AgentTile mono={automation.agent.mono} className={cn(!agents.available(automation.agent.kind) && "opacity-40")} />
            <span className="flex min-w-0 flex-col">
              <span className={cn("truncate font-medium", automation.paused && "text-muted")}>{automationName(automation.name)}</span>
              <span className="truncate text-xs text-faint">{agentName(automation)}</span>
            </span>
          </span>
        ),
        // Room for the longest of the system's own names, in Vietnamese too
        // ("Câu trả lời AI của Hiển thị"), also beside a sheet.
        meta: { kind: "title", fill: true, min: 240, sortable: false },
      },
      // Wide enough for a schedule's whole phrase in either language (a once
      // schedule of another year is the longest), so it reads as one.
      {
        id: "schedule",
        header: t`Schedule`,
        cell: ({ row: { original: automation } }) => {
          const text = scheduleText(automation.schedule, now);
          return <span title={text}>{text}</span>;
        },
        meta: { width: 272, min: 150, sortable: false },
      },
      {
        id: "next",
        header: t`Next run`,
        cell: ({ row: { original: automation } }) => {
          if (!desktop) return t`Desktop only`;
          if (automation.paused) return t`Paused`;
          const next = nextRun(automation, now);
          return next === null ? t`No next run` : <span title={fullTime(next)}>{relativeTime(next, now)}</span>;
        },
        meta: { width: 140, min: 100, sortable: false },
      },
      {
        id: "last",
        header: t`Last run`,
        cell: ({ row: { original: automation } }) => {
          const run = latestRun(automation);
          if (!run) return <span className="text-faint">{t`Not run yet`}</span>;
          return (
            <span className="flex items-center gap-2">
              <OutcomeBadge run={run} />
              <span className="text-xs text-faint">{relativeTime(run.createdAt, now)}</span>
            </span>
          );
        },
        meta: { width: 180, min: 140, sortable: false },
      },
      {
        id: "actions",
        header: t`Actions`,
        cell: ({ row: { original: automation } }) => {
          const run = latestRun(automation);
          const missing = !agents.available(automation.agent.kind);
          const agent = agentName(automation);
          const onceOver = automation.schedule.kind === "once" && nextSlot(automation.schedule, Date.now()) === null;
          const rowName = automationName(automation.name);
          return (
            <ActionMenu
              icon={<MoreHorizontal size={16} aria-hidden />}
              title={t`Run now · Edit · Pause · Delete…`}
              aria-label={t`More for ${rowName}`}
              items={[
                ...(run?.sessionId ? [{ key: "session", label: t`Open latest session`, onSelect: () => actions.openSession(run.projectId, run.sessionId!) }] : []),
                {
                  key: "run",
                  label: t`Run now`,
                  disabled: !desktop || missing,
                  hint: !desktop ? desktopOnlyText() : missing ? t`${agent} isn’t on this computer. Edit it to pick another agent.` : automation.paused ? t`Runs once; it stays paused.` : undefined,
                  onSelect: () => actions.start(automation),
                },
                { key: "edit", label: t`Edit`, onSelect: () => actions.open(automation) },
                automation.paused
                  ? { key: "resume", label: t`Resume`, disabled: onceOver, hint: onceOver ? t`Its date has passed. Edit it to pick a new one.` : undefined, onSelect: () => actions.resume(automation) }
                  : { key: "pause", label: t`Pause`, onSelect: () => actions.pause(automation) },
                { key: "delete", label: t`Delete…`, danger: true, onSelect: () => actions.remove(automation) },
              ]}
            />
          );
        },
        meta: { kind: "action", width: 48, min: 48, sortable: false },
      },
    ],
    [t, agents, desktop, now, latestRun, actions],
  );

  const groups = listGroups(automations, search, now);
  const model = useDataTableModel("automations.list", columns, {
    groups: [
      { id: "active", label: t`Active`, rows: groups.active },
      { id: "paused", label: t`Paused`, rows: groups.paused },
    ].filter((group) => group.rows.length > 0),
    getRowId: (automation) => automation.id,
    onOpen: actions.open,
    loading,
    skeletonRows: 3,
  });

  if (!loading && automations.length === 0) {
    const names = [...(agents.provider ? [t`Pellora agent`] : []), ...agents.clis.map((row) => row.name)];
    const list = new Intl.ListFormat(formatLocale(), { type: "conjunction" }).format(names);
    return (
      <EmptyState
        title={<Trans>No automations yet</Trans>}
        text={
          <span className="flex flex-col gap-2">
            <span>
              <Trans>An automation sends a prompt to an agent on a schedule, in a session of {projectName}. Use it for work you’d otherwise start by hand every day or week.</Trans>
            </span>
            <span className="text-sm" data-agents-line="">
              {!desktop ? (
                <Trans>The desktop app checks which agents are on this computer.</Trans>
              ) : scanning ? (
                <Trans>Looking for agent CLIs on this computer…</Trans>
              ) : agents.none ? (
                <Trans>No agent can run one yet: install an agent CLI and Rescan, or set up an AI provider for the Pellora agent.</Trans>
              ) : (
                <Trans>Agents on this computer: {list}.</Trans>
              )}
            </span>
          </span>
        }
        action={
          <>
            {newButton}
            {agents.none && (
              <Button type="outlined" icon={<RefreshCw size={14} aria-hidden />} onClick={() => void scanAgents(true)}>
                <Trans>Rescan</Trans>
              </Button>
            )}
          </>
        }
      />
    );
  }

  const shown = groups.active.length + groups.paused.length;
  return (
    <DataTable
      model={model}
      label={t`Automations of ${projectName}`}
      toolbar={
        <TableToolbar count={plural(shown, { one: "# automation", other: "# automations" })}>
          <TableSearch value={search} onChange={setSearch} placeholder={t`Search automations`} />
        </TableToolbar>
      }
      state={{ empty: t`No automations match “${search}”.`, loadingLabel: t`Loading automations…` }}
    />
  );
}

function RunsTable({
  automations,
  runs,
  loading,
  filters,
  setFilters,
  page,
  setPage,
  now,
  projectName,
  openRun,
  openSession,
  visibilityWaits,
}: {
  automations: Automation[];
  runs: AutomationRun[];
  loading: boolean;
  filters: RunFilters;
  setFilters: (filters: RunFilters) => void;
  page: number;
  setPage: (page: number) => void;
  now: number;
  projectName: string;
  openRun: (run: AutomationRun) => void;
  openSession: (projectId: string, sessionId: string) => void;
  visibilityWaits: ReadonlyMap<string, number>;
}) {
  const { t } = useLingui();
  const columns = useMemo<Column<AutomationRun>[]>(
    () => [
      { id: "name", header: t`Automation`, cell: ({ row: { original: run } }) => <span className="truncate font-medium">{automationName(run.name)}</span>, meta: { kind: "title", fill: true, min: 220, sortable: false } },
      {
        id: "outcome",
        header: t`Outcome`,
        cell: ({ row: { original: run } }) => (
          <span className="flex min-w-0 items-center gap-2">
            <OutcomeBadge run={run} />
            <RunReason run={run} text={changesWaitText(run, visibilityWaits)} />
          </span>
        ),
        meta: { width: 200, min: 160, sortable: false },
      },
      { id: "scheduled", header: t`Scheduled`, cell: ({ row: { original: run } }) => (run.scheduledFor === null ? t`Run now` : listTime(run.scheduledFor, now, undefined, true)), meta: { width: 140, min: 110, sortable: false } },
      { id: "started", header: t`Started`, cell: ({ row: { original: run } }) => (run.startedAt === null ? t`Didn’t start` : listTime(run.startedAt, now, undefined, true)), meta: { width: 160, min: 110, sortable: false } },
      {
        id: "duration",
        header: t`Duration`,
        cell: ({ row: { original: run } }) => (run.startedAt === null ? t`Didn’t start` : run.endedAt === null ? t`Not finished` : runDurationText(run.startedAt, run.endedAt)),
        meta: { width: 96, min: 90, sortable: false },
      },
      {
        id: "session",
        header: t`Open session`,
        cell: ({ row: { original: run } }) =>
          run.sessionId ? (
            <Button
              size="small"
              type="text"
              aria-label={t`Open session`}
              title={t`Open session`}
              icon={<SquareArrowOutUpRight size={15} aria-hidden />}
              onClick={(event) => {
                event.stopPropagation();
                openSession(run.projectId, run.sessionId!);
              }}
            />
          ) : null,
        meta: { kind: "action", width: 48, min: 48, sortable: false },
      },
    ],
    [t, now, openSession, visibilityWaits],
  );

  const matching = filterRuns(runs, filters);
  const shown = matching.slice(page * RUNS_PAGE, (page + 1) * RUNS_PAGE);
  const model = useDataTableModel("automations.runs", columns, { data: shown, getRowId: (run) => run.id, onOpen: openRun, loading, skeletonRows: 3 });
  const filtered = filters.automationId !== "all" || filters.outcome !== "all" || filters.search.trim() !== "";

  const automationOptions = [{ value: "all", label: t`All` }, ...automations.map((automation) => ({ value: automation.id, label: automationName(automation.name) }))];
  if (filters.automationId !== "all" && !automations.some((automation) => automation.id === filters.automationId)) {
    const gone = runs.find((run) => run.automationId === filters.automationId);
    automationOptions.push({ value: filters.automationId, label: gone ? automationName(gone.name) : filters.automationId });
  }

  if (!loading && runs.length === 0) {
    const upcoming = automations
      .map((automation) => ({ automation, at: nextRun(automation, now) }))
      .filter((entry): entry is { automation: Automation; at: number } => entry.at !== null)
      .sort((a, b) => a.at - b.at)[0];
    const nextName = automationName(upcoming?.automation.name ?? "");
    const nextIn = upcoming ? relativeTime(upcoming.at, now) : "";
    const nextClock = upcoming ? listTime(upcoming.at, now, undefined, true).split(" · ").pop() : "";
    return (
      <EmptyState
        title={<Trans>No runs yet</Trans>}
        text={upcoming ? <Trans>Runs appear here as your automations start. The next one is “{nextName}”, {nextIn} · {nextClock}.</Trans> : <Trans>Runs appear here as your automations start.</Trans>}
      />
    );
  }

  return (
    <DataTable
      model={model}
      label={t`Runs of ${projectName}’s automations`}
      toolbar={
        <TableToolbar count={plural(matching.length, { one: "# run", other: "# runs" })}>
          <FilterSelect label={t`Automation`} value={filters.automationId} defaultValue="all" options={automationOptions} onChange={(value) => setFilters({ ...filters, automationId: String(value ?? "all") })} />
          <FilterSelect
            label={t`Outcome`}
            value={filters.outcome}
            defaultValue="all"
            options={[{ value: "all", label: t`All` }, ...RUN_OUTCOMES.map((outcome) => ({ value: outcome, label: outcomeText(outcome) }))]}
            onChange={(value) => setFilters({ ...filters, outcome: (value ?? "all") as RunOutcome | "all" })}
          />
          <TableSearch value={filters.search} onChange={(search) => setFilters({ ...filters, search })} placeholder={t`Search runs`} />
        </TableToolbar>
      }
      pager={
        <TablePager
          label={t`Run pages`}
          page={page + 1}
          hasPrev={page > 0}
          hasNext={(page + 1) * RUNS_PAGE < matching.length}
          onPrev={() => setPage(page - 1)}
          onNext={() => setPage(page + 1)}
        />
      }
      state={{
        empty: filtered ? t`No runs match these filters.` : t`No runs yet.`,
        onClear: filtered ? () => setFilters(NO_FILTERS) : undefined,
        loadingLabel: t`Loading runs…`,
      }}
    />
  );
}

