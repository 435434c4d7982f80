// Calls that need the person's channel tokens go through the shell, which
// adds the tokens itself and strips them from the answer.
import { invoke, isDesktopApp } from "./ipc";
import { NetworkError } from "./network";

export class ChannelsError extends Error {
  override name = "ChannelsError";
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

// The desktop bridge couldn't reach the backend: a network failure.
export class ChannelsUnreachableError extends NetworkError {
  override name = "ChannelsUnreachableError";
  readonly code = "channels_unreachable";
  constructor(message = "Couldn’t reach Pellora. Check your connection and retry.") {
    super(message);
  }
}

export const DESKTOP_ONLY = "Channel tokens are kept by the Pellora app on your computer. Open Pellora there to do this.";

export interface Needs {
  connections: string[];
  destinations: string[];
}

export interface CallRequest {
  method: "POST";
  path: string;
  body: Record<string, unknown> | null;
  bearer: string;
  needs?: Needs;
  userId: string;
}

export interface CallResult {
  status: number;
  body?: unknown;
  stored?: unknown;
}

export type ChannelKind = "plain" | "check" | "disconnect" | "refresh" | "handoff";
export type ChannelRoute = { kind: ChannelKind; connectionId?: string };

const SEGMENT = /^[A-Za-z0-9._~-]{1,200}$/;
const ID = "{id}";
const TABLE: [string[], ChannelKind][] = [
  [["projects", ID, "publications"], "plain"],
  [["publications", ID, "cancel"], "plain"],
  [["publications", ID, "reschedule"], "plain"],
  [["publications", ID, "targets", ID, "actions"], "plain"],
  [["publication-stats", "refresh"], "plain"],
  [["social", "preflight"], "plain"],
  [["social", "tiktok", "preflight"], "plain"],
  [["social", "connections", ID, "check"], "check"],
  [["social", "connections", ID, "disconnect"], "disconnect"],
  [["social", "connections", ID, "refresh"], "refresh"],
  [["social", "attempts", ID, "handoff"], "handoff"],
];

export function channelRoute(path: string): ChannelRoute | null {
  if (!path.startsWith("/")) return null;
  const segments = path.slice(1).split("/");
  if (!segments.every((s) => SEGMENT.test(s) && s !== "." && s !== "..")) return null;
  for (const [pattern, kind] of TABLE) {
    if (pattern.length !== segments.length) continue;
    if (!pattern.every((word, i) => word === ID || word === segments[i])) continue;
    return kind === "check" || kind === "disconnect" || kind === "refresh" ? { kind, connectionId: segments[2] } : { kind };
  }
  return null;
}

export interface ConnectionRef {
  id: string;
  provider?: string;
  broker?: boolean;
}

export interface DestinationRef {
  id: string;
  connectionId?: string;
  provider?: string;
}

export function channelNeeds(connections: readonly ConnectionRef[], destinations: readonly DestinationRef[]): Needs {
  const own = new Map<string, ConnectionRef>();
  const ids: string[] = [];
  for (const c of connections) {
    if (c.broker) continue;
    if (!own.has(c.id)) ids.push(c.id);
    own.set(c.id, c);
  }
  const byId = new Map(connections.map((c) => [c.id, c]));
  const wanted: string[] = [];
  for (const d of destinations) {
    const connection = d.connectionId === undefined ? undefined : byId.get(d.connectionId);
    const counts = connection ? !connection.broker && connection.provider === "facebook" : d.provider === "facebook";
    if (counts && !wanted.includes(d.id)) wanted.push(d.id);
  }
  return { connections: ids, destinations: wanted };
}

export function batchChannelIds(lists: Needs, size = 200): Needs[] {
  const count = Math.max(Math.ceil(lists.connections.length / size), Math.ceil(lists.destinations.length / size));
  return Array.from({ length: count }, (_, i) => ({
    connections: lists.connections.slice(i * size, i * size + size),
    destinations: lists.destinations.slice(i * size, i * size + size),
  }));
}

function channelFailure(failure: unknown): Error {
  if (failure instanceof ChannelsError || failure instanceof ChannelsUnreachableError) return failure;
  const f = (typeof failure === "object" && failure !== null ? failure : {}) as { code?: unknown; message?: unknown };
  const code = typeof f.code === "string" ? f.code : "channels_failed";
  const message =
    typeof f.message === "string" ? f.message : typeof failure === "string" ? failure : "Something went wrong on this computer. Try again.";
  return code === "channels_unreachable" ? new ChannelsUnreachableError(message) : new ChannelsError(code, message);
}

async function channelCommand<T>(name: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktopApp()) throw new ChannelsError("channels_desktop_only", DESKTOP_ONLY);
  try {
    return await invoke<T>(name, args);
  } catch (failure) {
    throw channelFailure(failure);
  }
}

export const channelsCall = (request: CallRequest) => channelCommand<CallResult>("channels_call", { request });

export interface ProbeAnswer {
  connections: Record<string, string>;
  destinations: Record<string, string>;
}

export interface ChannelLists extends Needs {
  userId: string;
}

export async function probeChannels({ userId, connections, destinations }: ChannelLists): Promise<ProbeAnswer> {
  const merged: ProbeAnswer = { connections: {}, destinations: {} };
  for (const batch of batchChannelIds({ connections, destinations })) {
    const answer = await channelCommand<ProbeAnswer>("channels_probe", { userId, ...batch });
    Object.assign(merged.connections, answer.connections);
    Object.assign(merged.destinations, answer.destinations);
  }
  return merged;
}

export async function forgetChannels({ userId, connections, destinations }: ChannelLists): Promise<void> {
  for (const batch of batchChannelIds({ connections, destinations })) {
    await channelCommand("channels_forget", { userId, ...batch });
  }
}
