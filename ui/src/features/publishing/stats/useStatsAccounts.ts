// The accounts behind counts as this computer sees them: every account of
// the person, checked against this computer's credential store, so that a
// refresh on demand asks first for what it can refresh here, skips what
// waits to be authorized here, and a count's fix opens the right panel; and
// the accounts of a chosen project, which the channel filter offers.
import { useEffect, useMemo, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import type { DestinationItem } from "../../channels/section/channel-list";
import { useLocalChannelCheck } from "../../channels/useLocalChannelCheck";
import { fetchAllPages } from "../../content/section/paging";
import { statsLocalState } from "./stats-local";
import { isStatPlatform, type StatsItem } from "./stats-records";
import { useStatsStore } from "./stats-store";
import type { LocalAuthorization } from "./stats-texts";

export interface StatsAccounts {
  // Accounts of platforms with counts: of the given project, or all of the person's.
  offered: DestinationItem[];
  account: (item: Pick<StatsItem, "destinationId">) => DestinationItem | undefined;
  local: (item: Pick<StatsItem, "destinationId" | "connectionId">) => LocalAuthorization;
}

const destinationsPath = (projectId: string | null) => (projectId ? `/social/destinations?projectId=${encodeURIComponent(projectId)}` : "/social/destinations");

export function useStatsAccounts(projectId: string | null = null): StatsAccounts {
  const { request, paused, session } = useRequestContext();
  const { refresh } = useChannelWorkspace();
  const store = useStatsStore(session.user.id);
  const [all, setAll] = useState<DestinationItem[] | null>(null);
  const [ofProject, setOfProject] = useState<DestinationItem[] | null>(null);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    fetchAllPages<DestinationItem>(request, destinationsPath(null), "cursor", controller.signal).then(
      (read) => setAll(read.items),
      () => undefined,
    );
    return () => controller.abort();
  }, [request, paused, refresh]);

  useEffect(() => {
    if (paused || !projectId) return;
    const controller = new AbortController();
    setOfProject(null);
    fetchAllPages<DestinationItem>(request, destinationsPath(projectId), "cursor", controller.signal).then(
      (read) => setOfProject(read.items),
      () => undefined,
    );
    return () => controller.abort();
  }, [request, paused, refresh, projectId]);

  const connections = useMemo(() => (all ? [...new Map(all.map((row) => [row.connection.id, row.connection])).values()] : null), [all]);
  const destinations = useMemo(() => (all ?? []).map((row) => row.destination), [all]);
  const { answers } = useLocalChannelCheck(connections, destinations);

  const byDestination = useMemo(() => new Map((all ?? []).map((row) => [row.destination.id, row])), [all]);
  const offered = useMemo(() => {
    const rows = (projectId ? ofProject : all) ?? [];
    return rows.filter((row) => isStatPlatform(row.destination.provider) && !row.connection.removedAt);
  }, [projectId, ofProject, all]);

  // One value while nothing it reads changed, so tables drawn from it keep their columns.
  const refusals = store.version();
  return useMemo<StatsAccounts>(
    () => ({
      offered,
      account: (item) => byDestination.get(item.destinationId),
      local: (item) => statsLocalState(byDestination.get(item.destinationId), answers, store.isRefused(item.connectionId, item.destinationId)),
    }),
    // The store's version stands for its refusals.
    [offered, byDestination, answers, store, refusals],
  );
}
