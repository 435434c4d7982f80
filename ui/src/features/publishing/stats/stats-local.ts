// Whether this computer can refresh an account's counts: broker accounts
// and accounts whose tokens it holds can; accounts it must first be
// authorized for (or was refused for) wait; of the rest nothing is known yet.
import type { ApiOptions } from "../../../api/client";
import { localChannelState, needsAuthorizing, type LocalAnswer } from "../../channels/channel-states";
import type { DestinationItem } from "../../channels/section/channel-list";
import { targetChannels } from "../section/target-channels";
import type { RefreshResult, StatsItem } from "./stats-records";
import type { LocalAuthorization } from "./stats-texts";

export function statsLocalState(account: DestinationItem | undefined, local: LocalAnswer, refusedHere: boolean): LocalAuthorization {
  if (!account) return "unknown";
  const state = localChannelState(account.connection, account.destination, local, false);
  if (state === "ready") return refusedHere && !account.connection.broker ? "again" : "ready";
  return needsAuthorizing(state) ? (state as "here" | "again") : "unknown";
}

type Request = <T>(path: string, options?: ApiOptions) => Promise<T>;

// One refresh request for a group of targets, with the tokens of their accounts.
export function postStatsRefresh(request: Request, group: readonly StatsItem[]): Promise<RefreshResult[]> {
  return request<{ items: RefreshResult[] }>("/publication-stats/refresh", {
    method: "POST",
    body: JSON.stringify({ targetIds: group.map((item) => item.targetId) }),
    channels: targetChannels(group.map((item) => ({ connectionId: item.connectionId, destinationId: item.destinationId, provider: item.provider }))),
  }).then((answer) => (Array.isArray(answer.items) ? answer.items : []));
}
