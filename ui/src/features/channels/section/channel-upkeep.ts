// What the Channels screen does by itself to keep this computer in step: a
// sign-in the backend wants checked again is checked once per version, and
// the tokens of a disconnected sign-in are let go once.
import type { ListedConnection } from "./channel-list";

export const checkKey = (c: ListedConnection) => `${c.id}:${c.version ?? 0}`;

export function connectionsToCheck(connections: readonly ListedConnection[], checked: ReadonlySet<string>): ListedConnection[] {
  return connections.filter((c) => c.state === "connected" && c.failure === "recheck_required" && !checked.has(checkKey(c)));
}

// Forgotten once until the sign-in is seen in another state again; the set
// is changed in place.
export function connectionsToForget(connections: readonly ListedConnection[], forgotten: Set<string>): ListedConnection[] {
  const fresh: ListedConnection[] = [];
  for (const c of connections) {
    if (c.state !== "disconnected") forgotten.delete(c.id);
    else if (!forgotten.has(c.id)) {
      forgotten.add(c.id);
      fresh.push(c);
    }
  }
  return fresh;
}
