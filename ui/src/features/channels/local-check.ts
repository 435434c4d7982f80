// The question put to this computer's credential store: which connections
// and Facebook Pages it holds tokens for, asked in batches the native side
// takes, and dropped when the person changed in the meantime.
import { batchChannelIds, type Needs, type ProbeAnswer } from "../../api/channels";
import type { Connection, Destination, LocalAnswer } from "./channel-states";

// Connected, own (not brokered) and not removed connections, once each, and
// the Pages of those that are Facebook connections: other destinations carry
// no token of their own.
export function localCheckRequest(connections: readonly Connection[], destinations: readonly Destination[]): Needs {
  const own = new Map<string, Connection>();
  for (const c of connections) if (c.state === "connected" && !c.broker && !c.removedAt && !own.has(c.id)) own.set(c.id, c);
  const pages = new Set<string>();
  for (const d of destinations) if (d.provider === "facebook" && own.get(d.connectionId)?.provider === "facebook") pages.add(d.id);
  return { connections: [...own.keys()], destinations: [...pages] };
}

export type BatchProbe = (userId: string, batch: Needs) => Promise<ProbeAnswer>;

// The merged answer, or null when the signed-in user is no longer the one it
// was asked for. A failed batch fails the whole check.
export async function runLocalCheck(request: Needs, userId: string, probe: BatchProbe, currentUser: () => string | null): Promise<ProbeAnswer | null> {
  const merged: ProbeAnswer = { connections: {}, destinations: {} };
  for (const batch of batchChannelIds(request)) {
    const answer = await probe(userId, batch);
    if (currentUser() !== userId) return null;
    Object.assign(merged.connections, answer.connections);
    Object.assign(merged.destinations, answer.destinations);
  }
  return merged;
}

export function mergeLocalAnswer(local: LocalAnswer, answer: ProbeAnswer): LocalAnswer {
  return {
    connections: { ...local.connections, ...answer.connections } as LocalAnswer["connections"],
    destinations: { ...local.destinations, ...answer.destinations } as LocalAnswer["destinations"],
    failed: false,
  };
}

export function localCheckProgress(request: Needs, local: LocalAnswer, loaded: boolean): { answered: boolean; unavailable: boolean } {
  const statuses = [...request.connections.map((id) => local.connections[id]), ...request.destinations.map((id) => local.destinations[id])];
  const empty = statuses.length === 0;
  return {
    answered: loaded && (local.failed || statuses.every((s) => s !== undefined)),
    unavailable: (local.failed && !empty) || statuses.includes("unavailable"),
  };
}

// After a forget those ids hold no token here any more.
export function forgottenLocally(local: LocalAnswer, connectionIds: readonly string[], destinationIds: readonly string[]): LocalAnswer {
  const missing = (ids: readonly string[]) => Object.fromEntries(ids.map((id) => [id, "missing" as const]));
  return {
    ...local,
    connections: { ...local.connections, ...missing(connectionIds) },
    destinations: { ...local.destinations, ...missing(destinationIds) },
  };
}
