// The lists behind the Channels screen: accounts (of one project or all),
// sign-ins without a chosen account, unfinished sign-ins and the platforms on
// offer. A failed reload keeps what was shown before and says so. What was
// loaded last is shown at once while it is read again: 2,000 accounts take
// twenty pages read one after another.
import { useEffect, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { fetchAllPages } from "../../content/section/paging";
import type { Attempt, ChannelLists, DestinationItem, ListedConnection, ProviderSummary } from "./channel-list";

export interface ListsRead {
  lists: ChannelLists | null;
  providers: ProviderSummary[] | null;
  loading: boolean;
  failure: unknown;
  failed: boolean;
}

export function useChannelLists(projectId: string | null, reload: number): ListsRead {
  const { request, paused } = useRequestContext();
  const { loaded } = useChannelWorkspace();
  const [lists, setLists] = useState<ChannelLists | null>(() => loaded.lists.get(projectId ?? "") ?? null);
  const [providers, setProviders] = useState<ProviderSummary[] | null>(loaded.providers);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<unknown>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const { signal } = controller;
    setLoading(true);
    const path = projectId ? `/social/destinations?projectId=${encodeURIComponent(projectId)}` : "/social/destinations";
    // The three lists don't depend on each other, so they are read side by side.
    Promise.all([
      fetchAllPages<DestinationItem>(request, path, "cursor", signal),
      projectId ? null : fetchAllPages<ListedConnection>(request, "/social/connections", "after", signal),
      request<{ items?: Attempt[] }>("/social/attempts", { signal }),
    ])
      .then(([destinations, connections, attempts]) => ({
        items: destinations.items,
        more: destinations.more,
        connections: connections?.items ?? null,
        attempts: attempts.items ?? [],
      }))
      .then(
        (next) => {
          loaded.lists.set(projectId ?? "", next);
          setLists(next);
          setFailed(false);
          setLoading(false);
        },
        (reason) => {
          if (signal.aborted) return;
          setFailure(reason);
          setFailed(true);
          setLoading(false);
        },
      );
    request<{ items?: ProviderSummary[] }>("/social/providers", { signal }).then(
      (answer) => setProviders((loaded.providers = answer.items ?? [])),
      () => undefined,
    );
    return () => controller.abort();
  }, [projectId, reload, paused, request, loaded]);

  return { lists, providers, loading, failure, failed };
}
