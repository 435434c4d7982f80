// The Channels screen's rows: every account and Page, sign-ins without a
// chosen account, and sign-ins still under way, grouped by platform, searched
// and folded the way the screen shows them.
import { channelPlatformOrder, type FormatEntry } from "../channel-texts";
import { connectionDisplayState, type Connection, type Destination, type DisplayState } from "../channel-states";

export interface ListedConnection extends Connection {
  version?: number;
  subject?: string;
  scopes?: string[];
  checkedAt?: string | null;
  authorizedAt?: string | null;
}

export interface ListedDestination extends Destination {
  remoteId?: string;
  agentPublishing?: { at?: string } | null;
  agentPublishingAvailable?: boolean;
  consentPresetAvailable?: boolean;
  version?: number;
}

export interface DestinationItem {
  destination: ListedDestination;
  connection: ListedConnection;
}

export interface Attempt {
  id: string;
  provider: string;
  phase: string;
  version?: number;
  reconnectConnectionId?: string | null;
  name?: string | null;
  subject?: string | null;
  broker?: boolean;
  failure?: string | null;
  maxSelection?: number;
  discoveryComplete?: boolean;
  result?: { connectionId?: string } | null;
  authorizeUrl?: string;
}

export interface ProviderSummary {
  provider: string;
  available?: boolean;
  reason?: string | null;
  broker?: boolean;
  access?: string;
  scopes?: string[];
  audit?: string;
  // The post formats it takes, by content type.
  types?: Partial<Record<string, FormatEntry>>;
}

export type RowState = DisplayState | "pending";

export interface ChannelRow {
  key: string;
  provider: string;
  name: string;
  state: RowState;
  // What a search looks in, lower-cased once when the rows are made rather
  // than for every row at each keystroke.
  searched: string;
  connection?: ListedConnection;
  destination?: ListedDestination;
  attempt?: Attempt;
}

export const SEARCH_MOST = 120;
const UNFINISHED = ["pending", "exchanging", "selection"];

export const isUnfinished = (attempt: Attempt) => UNFINISHED.includes(attempt.phase);

// A reconnect of a listed connection shows on that connection's row until
// the person has choices to make; every other unfinished sign-in is a row.
export function pendingAttempts(attempts: readonly Attempt[], listed: ReadonlySet<string>): Attempt[] {
  return attempts.filter(
    (a) => isUnfinished(a) && !(a.reconnectConnectionId && listed.has(a.reconnectConnectionId) && a.phase !== "selection"),
  );
}

// Connections without a destination are only known once every destination
// page is read; before that they would show as "No Page chosen" by mistake.
export function channelRows(items: readonly DestinationItem[], connections: readonly ListedConnection[] | null, attempts: readonly Attempt[], complete: boolean): ChannelRow[] {
  const rows: ChannelRow[] = items.map(({ destination, connection }) => ({
    key: `d:${destination.id}`,
    provider: destination.provider || connection.provider,
    name: destination.name ?? "",
    state: connectionDisplayState(connection, destination),
    searched: accountSearched(destination.name ?? "", connection),
    connection,
    destination,
  }));
  const withDestination = new Set(items.map((i) => i.connection.id));
  const listed = new Set(withDestination);
  if (connections) {
    for (const connection of connections) {
      listed.add(connection.id);
      if (!complete || withDestination.has(connection.id) || connection.removedAt) continue;
      const name = connection.name ?? "";
      rows.push({ key: `c:${connection.id}`, provider: connection.provider, name, state: connectionDisplayState(connection, undefined), searched: accountSearched(name, connection), connection });
    }
  }
  for (const attempt of pendingAttempts(attempts, listed))
    rows.push({ key: `a:${attempt.id}`, provider: attempt.provider, name: attempt.name ?? "", state: "pending", searched: (attempt.name ?? "").toLowerCase(), attempt });
  return rows;
}

export const searchKey = (text: string) => text.slice(0, SEARCH_MOST).trim().toLowerCase();

// An account is found by its own name and its sign-in's; an unfinished
// sign-in by its name alone.
const accountSearched = (name: string, connection: ListedConnection) => `${name}\n${connection.name ?? ""}`.toLowerCase();

export const rowMatches = (row: ChannelRow, key: string) => key === "" || row.searched.includes(key);

// Until the platform list arrives every platform but X counts as available.
export function platformAvailable(provider: string, summaries: readonly ProviderSummary[] | null): boolean {
  if (summaries === null) return provider !== "x";
  return summaries.find((s) => s.provider === provider)?.available === true;
}

export interface PlatformGroup {
  provider: string;
  rows: ChannelRow[];
  off: ChannelRow[];
  unavailable: { reason: string | null } | null;
}

// Disconnected rows fold away unless a search asks for them; a platform with
// no rows that can't be connected says so.
export function groupRows(rows: readonly ChannelRow[], search: string, summaries: readonly ProviderSummary[] | null): PlatformGroup[] {
  const key = searchKey(search);
  const groups: PlatformGroup[] = [];
  for (const provider of channelPlatformOrder) {
    const mine = rows.filter((r) => r.provider === provider && rowMatches(r, key));
    const available = platformAvailable(provider, summaries);
    if (mine.length === 0 && (key !== "" || available)) continue;
    const folds = (r: ChannelRow) => key === "" && r.state === "off";
    groups.push({
      provider,
      rows: mine.filter((r) => !folds(r)),
      off: mine.filter(folds),
      unavailable: mine.length === 0 ? { reason: summaries?.find((s) => s.provider === provider)?.reason ?? null } : null,
    });
  }
  return groups;
}

export interface ChannelLists {
  items: DestinationItem[];
  // null in a project's view, which lists only that project's accounts.
  connections: ListedConnection[] | null;
  attempts: Attempt[];
  // More than the 2,000 accounts read.
  more: boolean;
}

// Kept by the channel workspace for the signed-in person: the lists by scope
// (a project's id, or "" for all the person's accounts) and the platforms.
export interface LoadedChannels {
  lists: Map<string, ChannelLists>;
  providers: ProviderSummary[] | null;
}
