// One state per connection (and Page) from what the backend says and what
// this computer's credential store holds.
import { channelNeeds, type Needs } from "../../api/channels";

export interface Connection {
  id: string;
  provider: string;
  name?: string;
  state: "connected" | "reconnect_required" | "disconnected" | string;
  broker?: boolean;
  removedAt?: string | null;
  failure?: string | null;
  revocation?: string;
}

export interface Destination {
  id: string;
  connectionId: string;
  provider: string;
  name?: string;
  kind?: string;
  permission?: string;
  audit?: string;
}

export type ProbeStatus = "ok" | "missing" | "refused" | "unavailable";

export interface LocalAnswer {
  connections: Record<string, ProbeStatus>;
  destinations: Record<string, ProbeStatus>;
  failed: boolean;
}

export const freshLocalAnswer = (): LocalAnswer => ({ connections: {}, destinations: {}, failed: false });

export type LocalState = "wait" | "ready" | "unknown" | "checking" | "here" | "again";

const byStatus = (status: ProbeStatus | undefined): LocalState | null =>
  status === undefined ? "checking" : status === "missing" ? "here" : status === "refused" ? "again" : status === "unavailable" ? "unknown" : null;

// waiting: a connect attempt for this connection is running.
export function localChannelState(connection: Connection, destination: Destination | undefined, local: LocalAnswer, waiting: boolean): LocalState | null {
  if (waiting && connection.state !== "disconnected") return "wait";
  if (connection.state !== "connected") return null;
  // Broker connections keep no token here; a removed one is not posted to.
  if (connection.broker || connection.removedAt) return "ready";
  if (local.failed) return "unknown";
  const own = byStatus(local.connections[connection.id]);
  if (own) return own;
  if (connection.provider === "facebook" && destination?.provider === "facebook") return byStatus(local.destinations[destination.id]) ?? "ready";
  return "ready";
}

export const needsAuthorizing = (state: LocalState | null) => state === "here" || state === "again";

export type DisplayState = "off" | "reconnect" | "ok" | "role" | "nopage";

export function connectionDisplayState(connection: Connection, destination: Destination | undefined): DisplayState {
  if (connection.state === "disconnected") return "off";
  if (connection.state === "reconnect_required") return "reconnect";
  if (!destination) return "nopage";
  return destination.permission === "observed" || destination.permission === "recheck_required" ? "ok" : "role";
}

export const needsAttention = (state: string) => ["reconnect", "role", "nopage", "pending"].includes(state);

export const isRemovable = (connection: Connection) =>
  connection.state !== "connected" && (connection.revocation === "none" || connection.revocation === "confirmed");

export interface ConnectAttempt {
  phase: string;
  reconnectConnectionId?: string | null;
}

export function reconnectingConnections(attempts: readonly ConnectAttempt[]): Set<string> {
  const ids = new Set<string>();
  for (const a of attempts) if ((a.phase === "pending" || a.phase === "exchanging") && a.reconnectConnectionId) ids.add(a.reconnectConnectionId);
  return ids;
}

// Ids of up to 20 characters as they are; longer ones by their ends.
export const shortId = (id: string) => (id.length <= 20 ? id : `${id.slice(0, 10)}…${id.slice(-6)}`);

// What one connection needs for a channel call: its token and those of at
// most ten of its Pages.
export function connectionNeeds(connection: Connection, destinations: readonly Destination[]): Needs {
  const needs = channelNeeds([connection], destinations.filter((d) => d.connectionId === connection.id));
  return { connections: needs.connections, destinations: needs.destinations.slice(0, 10) };
}

// The same needs as options of a backend call through the channel broker.
export function channelCallOptions(connection: Connection, destinations: readonly Destination[]) {
  const wanted = new Set(connectionNeeds(connection, destinations).destinations);
  return { connections: [connection], destinations: destinations.filter((d) => wanted.has(d.id)) };
}
