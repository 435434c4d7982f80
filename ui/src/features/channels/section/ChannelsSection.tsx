// The Channels screen: the person's accounts by platform, whether each can
// post and whether this computer holds its tokens, sign-ins under way, and
// the way into connecting, authorising and managing them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Plus } from "lucide-react";
import { t } from "@lingui/core/macro";
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, EmptyState, Input, Notice, Segmented, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import type { ProjectRecord } from "../../projects/records";
import { PageHeader } from "../../workspace/page";
import { errorCode, providerAvailabilityLabel } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { openAccountSheet, openSignInSheet, useBeginChannelConnect, useOpenAuthorizePanel } from "../ChannelPanels";
import { CredentialStoreNotice } from "../CredentialStoreNotice";
import { PlatformTakes } from "../ChannelBadges";
import { platformFullName, tiktokPrivateNote } from "../channel-texts";
import { channelCallOptions, localChannelState, needsAuthorizing } from "../channel-states";
import { useLocalChannelCheck } from "../useLocalChannelCheck";
import { channelRows, groupRows, SEARCH_MOST, type ChannelRow, type ListedConnection, type ListedDestination } from "./channel-list";
import { connectionsToCheck, connectionsToForget, checkKey } from "./channel-upkeep";
import { ChannelRowItem, type RowAction } from "./ChannelRowItem";
import { ChannelRowList } from "./ChannelRowList";
import { useChannelLists } from "./useChannelLists";

type Scope = "all" | "project";

const offText = (offCount: number) => t`${offCount} disconnected`;

export function ChannelsSection({ project }: { project?: ProjectRecord }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const workspace = useChannelWorkspace();
  const { begin } = useBeginChannelConnect();
  const openAuthorize = useOpenAuthorizePanel();
  const { openPanel } = useProjectPanels();
  // Drawn while the project's record loads: the scope follows it until chosen.
  const [chosenScope, setScope] = useState<Scope | null>(null);
  const scope = chosenScope ?? (project ? "project" : "all");
  const [search, setSearch] = useState("");
  const [retry, setRetry] = useState(0);
  const [openOff, setOpenOff] = useState<Record<string, boolean>>({});
  const projectId = scope === "project" && project ? project.id : null;
  const read = useChannelLists(projectId, workspace.refresh + retry);
  const lists = read.lists;

  const connections = useMemo(() => {
    if (!lists) return null;
    const byId = new Map<string, ListedConnection>();
    for (const item of lists.items) byId.set(item.connection.id, item.connection);
    for (const c of lists.connections ?? []) if (!byId.has(c.id)) byId.set(c.id, c);
    return [...byId.values()].filter((c) => !workspace.isRemoved(c.id));
  }, [lists, workspace]);
  const destinations = useMemo<ListedDestination[]>(() => (lists ? lists.items.map((i) => i.destination) : []), [lists]);
  const local = useLocalChannelCheck(connections, destinations);

  const rows = useMemo(
    () => (lists ? channelRows(lists.items, lists.connections, lists.attempts, !lists.more).filter((r) => !r.connection || !workspace.isRemoved(r.connection.id)) : []),
    [lists, workspace],
  );
  const groups = useMemo(() => groupRows(rows, search, read.providers), [rows, search, read.providers]);
  const waiting = useMemo(() => {
    const map = new Map<string, string>();
    for (const a of lists?.attempts ?? []) if ((a.phase === "pending" || a.phase === "exchanging") && a.reconnectConnectionId) map.set(a.reconnectConnectionId, a.id);
    return map;
  }, [lists]);

  // Checked once per sign-in and version; forgotten once per disconnect.
  const checked = useRef(new Set<string>());
  const forgotten = useRef(new Set<string>());
  useEffect(() => {
    if (!connections) return;
    for (const c of connectionsToCheck(connections, checked.current)) {
      checked.current.add(checkKey(c));
      const own = destinations.filter((d) => d.connectionId === c.id);
      request(`/social/connections/${encodeURIComponent(c.id)}/check`, { method: "POST", channels: channelCallOptions(c, own) }).then(
        () => {
          workspace.invalidate();
          workspace.recheckLocal();
        },
        (failure) => {
          if (errorCode(failure) === "connection_disconnected") void workspace.forgetLocal([c.id], own.map((d) => d.id));
        },
      );
    }
    for (const c of connectionsToForget(connections, forgotten.current))
      void workspace.forgetLocal(
        [c.id],
        destinations.filter((d) => d.connectionId === c.id).map((d) => d.id),
      );
  }, [connections, destinations, request, workspace]);

  const stateOf = (row: ChannelRow) => (row.connection ? localChannelState(row.connection, row.destination, local.answers, waiting.has(row.connection.id)) : null);
  const primaryKey = rows.find((r) => r.state === "reconnect" || needsAuthorizing(stateOf(r)))?.key ?? null;

  const act = useCallback((row: ChannelRow, action: RowAction) => {
    const c = row.connection;
    if (action === "resume") {
      const attemptId = row.attempt?.id ?? (c ? waiting.get(c.id) : undefined) ?? null;
      return begin(project ?? null, row.attempt ? null : (c ?? null), undefined, attemptId, row.provider);
    }
    if (!c) return;
    if (action === "authorize") return openAuthorize(c, row.destination);
    if (action === "reconnect") return begin(project ?? null, c, undefined, null, c.provider);
    if (row.destination) openAccountSheet(openPanel, row.destination.id);
    else openSignInSheet(openPanel, c.id);
  }, [project, waiting, begin, openAuthorize, openPanel]);

  const online = typeof navigator === "undefined" || navigator.onLine !== false;
  const loadFailure = read.failed
    ? lists
      ? online
        ? t`Couldn’t refresh your accounts. Showing the accounts loaded last.`
        : t`You are offline. Showing the accounts loaded last.`
      : online
        ? t`Couldn’t load your accounts. Try again in a moment.`
        : t`You are offline. Reconnect to load your accounts.`
    : "";
  const tiktok = read.providers?.find((s) => s.provider === "tiktok");
  const tiktokNote = tiktok ? tiktokPrivateNote({ provider: "tiktok", audit: tiktok.audit }) : undefined;
  const shownSearch = search.trim();

  return (
    <div className="flex flex-col gap-6" data-channels-section="">
      <PageHeader
        crumbs={project ? [project.name, t`Channels`] : undefined}
        title={t`Channels`}
        description={t`The accounts and Pages Pellora posts to. Each computer keeps its own sign-in.`}
        actions={
          <Button icon={<Plus size={16} aria-hidden />} onClick={() => begin(project ?? null, null, undefined, null, null)}>
            <Trans>Connect</Trans>
          </Button>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        {project && (
          <Segmented<Scope>
            aria-label={t`Which channels`}
            value={scope}
            onChange={setScope}
            options={[
              { value: "all", label: t`All my channels` },
              { value: "project", label: project.name },
            ]}
          />
        )}
        <Input label={t`Search accounts`} value={search} maxLength={SEARCH_MOST} onChange={(event) => setSearch(event.target.value)} fullWidth={false} />
      </div>
      {loadFailure && (
        <Notice
          tone={lists ? "warn" : "bad"}
          role="alert"
          action={
            <Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)}>
              <Trans>Retry</Trans>
            </Button>
          }
        >
          {loadFailure}
        </Notice>
      )}
      {local.answers.failed && <CredentialStoreNotice />}
      {lists?.more && <Notice tone="info">{t`Showing the first 2,000 accounts. Search to find the others.`}</Notice>}
      {!lists && !read.failed && <Skeleton className="h-40 w-full" />}
      {lists && groups.length === 0 && shownSearch !== "" && (
        <EmptyState
          title={t`No accounts match “${shownSearch}”`}
          action={
            <Button type="outlined" onClick={() => setSearch("")}>
              <Trans>Clear search</Trans>
            </Button>
          }
        />
      )}
      {lists && rows.length === 0 && shownSearch === "" && groups.every((g) => g.unavailable) && (
        <EmptyState title={t`No channels yet`} text={t`Connect an account to publish from Pellora.`} />
      )}
      {lists &&
        groups.map((group) => (
          <section key={group.provider} className="flex flex-col gap-2" data-platform-group={group.provider} aria-label={platformFullName(group.provider)}>
            <h2 className="flex items-center gap-2 text-sm font-semibold">
              {platformFullName(group.provider)}
              {group.unavailable && (
                <span title={providerAvailabilityLabel(group.unavailable.reason)}>
                  <Badge tone="neutral">{t`Coming soon`}</Badge>
                </span>
              )}
            </h2>
            {group.unavailable && <p className="text-[13px] text-muted">{providerAvailabilityLabel(group.unavailable.reason)}</p>}
            {!group.unavailable && <PlatformTakes provider={group.provider} types={read.providers?.find((s) => s.provider === group.provider)?.types} />}
            {group.provider === "tiktok" && tiktokNote && group.rows.length + group.off.length > 0 && <Notice tone="warn">{tiktokNote}</Notice>}
            <ChannelRowList
              rows={group.rows}
              render={(row) => (
                <ChannelRowItem key={row.key} row={row} local={stateOf(row)} answers={local.answers} waiting={row.connection ? waiting.has(row.connection.id) : false} primary={row.key === primaryKey} onAction={act} />
              )}
            />
            {group.off.length > 0 && (
              <div>
                <Button size="small" type="text" aria-expanded={Boolean(openOff[group.provider])} onClick={() => setOpenOff((o) => ({ ...o, [group.provider]: !o[group.provider] }))}>
                  {offText(group.off.length)}
                </Button>
                {openOff[group.provider] && (
                  <ChannelRowList
                    className="mt-2"
                    rows={group.off}
                    render={(row) => <ChannelRowItem key={row.key} row={row} local={null} answers={local.answers} waiting={false} primary={false} onAction={act} />}
                  />
                )}
              </div>
            )}
          </section>
        ))}
    </div>
  );
}
