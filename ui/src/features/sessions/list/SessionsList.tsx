// A project's sessions on this computer: what agent CLIs are here, the
// sessions table with its actions, or a welcome when there are none yet.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { MoreHorizontal, Plus, RefreshCw } from "lucide-react";
import { commandErrorText } from "../../../app/helpers";
import { formatLocale } from "../../../i18n/i18n";
import { ActionMenu, Badge, Button } from "../../../kit";
import { DataTable, TableToolbar, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { PageHeader } from "../../workspace/page";
import { useProjectPanels } from "../../projects/panel-context";
import { AgentTile } from "../AgentTile";
import { agentKindTiles } from "../agent-names";
import { SessionCommands } from "../commands";
import { foundAgents, scanAgents, useDetection } from "../detection";
import { listenTo } from "../event-hub";
import { isPlaceholderName, relativeTime, shownSessionName, stateRank } from "../list-rules";
import type { SessionList, SessionListEntry } from "../types";
import { DiscardSheet, RenameSheet } from "./SessionSheets";
import { pendingBySession, useVisibilityState } from "../../visibility/stores";

interface Props {
  userId: string;
  projectId: string;
  projectName: string;
  creating: boolean;
  onChoose: (sessionId: string) => void;
  onNew: () => void;
}

const RELOADING_EVENTS = ["session://session", "session://agent", "session://panel"];

function useSessionList(userId: string, projectId: string) {
  const [list, setList] = useState<SessionList | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);
  const load = useCallback(() => {
    const mine = ++latest.current;
    setLoading(true);
    SessionCommands.list(userId, projectId).then(
      (answer) => {
        if (mine !== latest.current) return;
        setList(answer);
        setError("");
        setLoading(false);
      },
      (failure) => {
        if (mine !== latest.current) return;
        setError(commandErrorText(failure));
        setLoading(false);
      },
    );
  }, [userId, projectId]);
  useEffect(() => {
    load();
    const stops = RELOADING_EVENTS.map((event) => listenTo(event, load));
    return () => stops.forEach((stop) => stop());
  }, [load]);
  return { list, error, loading, load };
}

export function SessionsList({ userId, projectId, projectName, creating, onChoose, onNew }: Props) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  const detection = useDetection();
  const { list, error, loading, load } = useSessionList(userId, projectId);
  // Site changes a session's agent proposed that still wait in Visibility.
  const visibilityState = useVisibilityState(projectId).state;
  const visibilityWaits = useMemo(() => pendingBySession(visibilityState), [visibilityState]);
  const found = foundAgents(detection);
  const now = Date.now();
  const locale = formatLocale();

  const rename = useCallback(
    (entry: SessionListEntry) =>
      openPanel(() => t`Rename session`, (panelId) => <RenameSheet panelId={panelId} sessionId={entry.id} sessionName={entry.name} userId={userId} onDone={load} />, undefined, 460),
    [openPanel, t, userId, load],
  );
  const discard = useCallback(
    (entry: SessionListEntry) =>
      openPanel(
        () => t`Discard this session?`,
        (panelId) => <DiscardSheet panelId={panelId} sessionId={entry.id} sessionName={entry.name} userId={userId} projectName={projectName} onDone={load} />,
        undefined,
        460,
      ),
    [openPanel, t, userId, projectName, load],
  );

  // The widths hold the longer of the English and Vietnamese headers and
  // values in a 1,200 px window, leaving the name the rest.
  const columns = useMemo<Column<SessionListEntry>[]>(() => {
    // While a scan runs, the rows it has reported so far.
    const clis = detection.result?.clis ?? detection.seen;
    return [
      {
        id: "name",
        accessorKey: "name",
        header: t`Session`,
        cell: ({ row: { original: entry } }) => {
          const count = entry.running;
          const agents = entry.agents.length;
          const tip =
            entry.state === "open"
              ? plural(count, { one: "Open now · # agent running", other: "Open now · # agents running" })
              : entry.state === "quit"
                ? t`Agents were running when Pellora quit`
                : agents > 0
                  ? plural(agents, { one: "# agent", other: "# agents" })
                  : t`No agents yet`;
          // A name still holding the placeholder differs from the others
          // of its day only in its time: the lead gives way, never the stamp.
          const at = isPlaceholderName(entry.name) ? entry.name.indexOf(" · ") : -1;
          if (at < 0) return <span title={tip}>{entry.name}</span>;
          return (
            <span title={tip} className="flex min-w-0 italic text-muted">
              <span className="truncate">{entry.name.slice(0, at)}</span>
              <span className="shrink-0 whitespace-pre">{entry.name.slice(at)}</span>
            </span>
          );
        },
        meta: { kind: "title", fill: true, min: 160, sortValue: (entry) => entry.name.toLocaleLowerCase() },
      },
      {
        id: "state",
        header: t`State`,
        cell: ({ row: { original: entry } }) => {
          const waiting = entry.waiting;
          const badge =
            entry.state === "open" && waiting > 0 ? (
              <Badge tone="warn">{plural(waiting, { one: "# agent waiting for you", other: "# agents waiting for you" })}</Badge>
            ) : entry.state === "open" ? (
              <Badge tone="ok">{t`Open`}</Badge>
            ) : entry.state === "quit" ? (
              <Badge tone="info">{t`Can resume`}</Badge>
            ) : (
              <Badge>{t`Closed`}</Badge>
            );
          const changes = visibilityWaits.get(entry.id) ?? 0;
          if (changes === 0) return badge;
          return (
            <span className="flex min-w-0 flex-col items-start gap-0.5">
              {badge}
              <span className="text-xs text-faint" data-visibility-waits="">
                {plural(changes, { one: "# change waits in Visibility", other: "# changes wait in Visibility" })}
              </span>
            </span>
          );
        },
        meta: { kind: "badge", width: 176, min: 110, sortValue: stateRank },
      },
      {
        id: "agents",
        header: t`Agents`,
        cell: ({ row: { original: entry } }) =>
          entry.agents.length === 0 ? (
            <span className="text-faint">{t`No agents`}</span>
          ) : (
            <span className="flex gap-1">
              {agentKindTiles(entry.agents, clis).map((tile) => (
                <AgentTile key={tile.kind} mono={tile.mono} title={tile.name} />
              ))}
            </span>
          ),
        meta: { kind: "tiles", width: 124, min: 72, sortValue: (entry) => entry.agents.length },
      },
      { id: "views", accessorKey: "views", header: t`Views`, cell: (c) => c.getValue<number>(), meta: { kind: "num", width: 88, min: 56 } },
      {
        id: "saved",
        accessorKey: "saved",
        header: t`Saved`,
        cell: ({ row: { original: entry } }) =>
          entry.saved > 0 ? (
            <span>
              <span aria-hidden>{entry.saved}</span>
              <span className="sr-only">{plural(entry.saved, { one: "# item saved", other: "# items saved" })}</span>
            </span>
          ) : (
            // Words, not a number: the column's mono face is for the count.
            <span className="font-sans text-faint">{t`Nothing saved`}</span>
          ),
        // As wide as "Nothing saved" needs: the rest goes to the names.
        meta: { kind: "num", width: 108, min: 96 },
      },
      {
        id: "lastActiveAt",
        accessorKey: "lastActiveAt",
        header: t`Last active`,
        cell: ({ row: { original: entry } }) => (
          <span title={new Intl.DateTimeFormat(locale, { dateStyle: "full", timeStyle: "short" }).format(entry.lastActiveAt)}>
            {relativeTime(entry.lastActiveAt, now, locale)}
          </span>
        ),
        meta: { kind: "date", width: 140, min: 96, sortFirst: "desc" },
      },
      {
        id: "actions",
        header: t`Actions`,
        cell: ({ row: { original: entry } }) => (
          <ActionMenu
            icon={<MoreHorizontal size={16} aria-hidden />}
            title={t`Open folder · Rename · Discard…`}
            aria-label={t`Open folder · Rename · Discard…`}
            items={[
              { key: "folder", label: t`Open folder`, onSelect: () => void SessionCommands.reveal(entry.id).catch(() => undefined) },
              { key: "rename", label: t`Rename`, onSelect: () => rename(entry) },
              { key: "discard", label: t`Discard…`, danger: true, onSelect: () => discard(entry) },
            ]}
          />
        ),
        meta: { kind: "action", width: 48, min: 48, sortable: false },
      },
    ];
  }, [t, detection.result, detection.seen, locale, now, rename, discard, visibilityWaits]);

  const items = useMemo(() => (list?.items ?? []).map((entry) => ({ ...entry, name: shownSessionName(entry.name, entry.createdAt, locale) })), [list, locale]);
  const model = useDataTableModel("sessions.list", columns, {
    data: items,
    getRowId: (entry) => entry.id,
    onOpen: (entry) => onChoose(entry.id),
    loading: loading && !list,
    sortable: true,
    defaultSort: { id: "lastActiveAt", desc: true },
  });

  const newButton = (
    <Button icon={<Plus size={16} aria-hidden />} loading={creating} disabled={creating} onClick={onNew}>
      <Trans>New session</Trans>
    </Button>
  );
  const header = (
    <PageHeader
      crumbs={[projectName, t({ message: "Studio", context: "the project section where sessions run" })]}
      title={t`Sessions`}
      description={t`Workspaces where the agent CLIs you already use work on ${projectName} together. Sessions stay on this computer; what you save lands in Content and Assets.`}
      actions={list && items.length > 0 ? newButton : undefined}
    />
  );

  if (list && items.length === 0 && !error) {
    const foundNames = found.map((row) => row.name).join(", ");
    return (
      <div className="flex flex-col gap-6" data-sessions-empty="">
        {header}
        <div className="flex flex-col items-start gap-3 rounded-xl border border-border bg-surface p-6">
          <h2 className="text-lg font-semibold">
            <Trans>No sessions yet</Trans>
          </h2>
          <p className="text-muted">
            <Trans>A session is a workspace for {projectName}. Bring the agent CLIs you already use; they work side by side and show their work in a shared panel.</Trans>
          </p>
          {newButton}
          <p className="text-sm text-muted">
            {detection.scanning ? (
              <Trans>Looking for agent CLIs on this computer…</Trans>
            ) : found.length > 0 ? (
              <Trans>Found on this computer: {foundNames}.</Trans>
            ) : (
              <Trans>No agent CLIs found yet. You can still open a terminal.</Trans>
            )}
          </p>
          <p className="text-sm text-faint">
            <Trans>Sessions stay on this computer, in Pellora’s app data folder. Only what you save goes to {projectName}.</Trans>
          </p>
        </div>
      </div>
    );
  }

  const dataDir = list?.dataDir ?? "";
  return (
    <div className="flex flex-col gap-6">
      {header}
      <div className="flex flex-wrap items-center gap-2 text-sm" data-cli-strip="">
        <span className="font-medium">
          <Trans>On this computer</Trans>
        </span>
        {detection.scanning ? (
          <span className="text-muted">
            <Trans>Looking for agent CLIs…</Trans>
          </span>
        ) : found.length > 0 ? (
          found.map((row) => (
            <span key={row.id} className="flex items-center gap-1.5" title={[row.cmd, row.version].filter(Boolean).join(" · ")}>
              <AgentTile mono={row.mono} />
              {row.name}
            </span>
          ))
        ) : detection.result ? (
          <span className="text-muted">
            <Trans>No agent CLIs found. You can still open a terminal.</Trans>
          </span>
        ) : null}
        <Button size="small" type="text" icon={<RefreshCw size={14} aria-hidden />} disabled={detection.scanning} onClick={() => void scanAgents(true)}>
          <Trans>Rescan</Trans>
        </Button>
      </div>
      <DataTable
        model={model}
        label={t`Sessions on this computer`}
        toolbar={<TableToolbar count={list ? plural(items.length, { one: "# session", other: "# sessions" }) : undefined} onRefresh={load} busy={loading} />}
        state={{ error, onRetry: load, empty: t`No sessions yet.`, loadingLabel: t`Loading sessions…` }}
      />
      {list && (
        <p className="text-sm text-faint">
          <Trans>
            Stored only on this computer, in Pellora’s app data folder ({dataDir}). Discarding a session deletes its folder; anything saved to {projectName} stays.
          </Trans>
        </p>
      )}
    </div>
  );
}
