// Starts the background refresh of counts for the signed-in person while the
// main shell is mounted (see stats-refresher.ts), with this computer's view
// of which accounts it can use: the person's accounts, less those refused
// here, ready by the local channel check.
import { useEffect, useRef } from "react";
import { probeChannels } from "../../../api/channels";
import { isDesktopApp } from "../../../api/ipc";
import { useRequestContext } from "../../../app/RequestContext";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import { targetChannels } from "../section/target-channels";
import { publicationStatsRefresher, type RefresherDeps } from "./stats-refresher";
import type { StatsItem, StatsPage } from "./stats-records";
import { postStatsRefresh } from "./stats-local";
import { statsStoreFor } from "./stats-store";

interface Listed {
  connection: { id: string; provider: string; broker?: boolean };
  destination: { id: string; connectionId: string; provider: string };
}

export function useStatsRefresher(): void {
  const context = useRequestContext();
  const live = useRef(context);
  live.current = context;

  // New or re-authorized channels: what the refreshes learnt may no longer hold.
  const { refresh: channels } = useChannelWorkspace();
  const person = context.session.user.id;
  const seen = useRef(channels);
  useEffect(() => {
    if (seen.current === channels) return;
    seen.current = channels;
    statsStoreFor(person).channelsChanged();
  }, [channels, person]);

  useEffect(() => {
    const deps = (): RefresherDeps | null => {
      const { request, paused, session } = live.current;
      if (paused || !isDesktopApp()) return null;
      const userId = session.user.id;
      const store = statsStoreFor(userId);
      return {
        dueStats: (cursor) => request<StatsPage>(`/publication-stats?due=true&limit=100${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`),
        async usableTargets(items) {
          const accounts: Listed[] = [];
          let cursor: string | null = null;
          do {
            const page: { items: Listed[]; nextCursor: string | null } = await request(`/social/destinations?limit=100${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`);
            accounts.push(...(page.items ?? []));
            cursor = page.nextCursor ?? null;
          } while (cursor);
          const byDestination = new Map(accounts.map((a) => [a.destination.id, a]));
          const known = items.filter((item) => byDestination.has(item.destinationId) && !store.isRefused(item.connectionId, item.destinationId));
          const needs = targetChannels(known.map((item) => ({ connectionId: item.connectionId, destinationId: item.destinationId, provider: item.provider })));
          const probe = await probeChannels({ userId, connections: needs.connections.map((c) => c.id), destinations: needs.destinations.filter((d) => d.provider === "facebook").map((d) => d.id) });
          return known.filter((item) =>
            item.provider === "facebook" ? probe.destinations[item.destinationId] === "ok" : probe.connections[item.connectionId] === "ok",
          );
        },
        refresh: (targets: readonly StatsItem[]) =>
          postStatsRefresh(request, targets).catch((failure: unknown) => {
            store.refuseAfter(failure, targets);
            throw failure;
          }),
        // The background's results change no notes: the person didn't ask.
        merge: (results) => store.note(results, true),
      };
    };
    return publicationStatsRefresher({ deps });
  }, []);
}
