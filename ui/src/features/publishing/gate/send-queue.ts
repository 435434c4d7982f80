// The publish requests of the whole interface, per lane and platform: one
// idempotency key and body per send, kept until the outcome is known, so a
// repeated send after an unclear outcome is the very same request. Entries
// live in the interface state as well: written before the request leaves and
// again when it settles, they survive a restart, where a send still under way
// comes back as unknown instead of being offered as new.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { flushState, getState, keysWithPrefix, setState, type Json } from "../../../data/ui-state";
import { publishPlatforms, platformName, type PublishPlatform } from "../rules/platforms";
import { admissionStarted } from "./publish-ticks";
import type { Admissions, SendAdmission, SentTo } from "./lane";

export interface SendEntry {
  key: string;
  body: string;
  accountIds: string[];
  admission: SendAdmission;
}

// A lane is one revision of one content item, for one signed-in person.
export interface LaneRef {
  userId: string;
  contentId: string;
  revisionId: string;
}

export const laneKeyOf = (lane: LaneRef) => `${lane.contentId}:${lane.revisionId}`;

export interface LaneSends {
  entries: Partial<Record<PublishPlatform, SendEntry>>;
  admissions: Admissions;
  sentTo: SentTo;
}

export interface SendStore {
  keys(prefix: string): string[];
  read(key: string): unknown;
  write(key: string, value: Json | undefined): void;
  flush(): Promise<void>;
}

export const interfaceStateStore: SendStore = {
  keys: keysWithPrefix,
  read: (key) => getState(key, (value: unknown): value is unknown => value !== undefined),
  write: setState,
  flush: flushState,
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const states = ["sending", "sent", "failed", "unknown"];

function readEntry(value: unknown): SendEntry | undefined {
  if (!isObject(value) || typeof value.key !== "string" || typeof value.body !== "string") return undefined;
  if (!Array.isArray(value.accountIds) || !value.accountIds.every((id) => typeof id === "string")) return undefined;
  const admission = value.admission;
  if (!isObject(admission) || !states.includes(admission.state as string)) return undefined;
  const out: SendAdmission = { state: admission.state as SendAdmission["state"] };
  for (const field of ["jobId", "title", "message"] as const) if (typeof admission[field] === "string") out[field] = admission[field];
  return { key: value.key, body: value.body, accountIds: value.accountIds as string[], admission: out };
}

export const interruptedText = (platform: PublishPlatform) => {
  const name = platformName(platform);
  return t`Pellora closed while sending to ${name}, so it isn’t known whether ${name} got this post. Try ${name} again: it resends the same request.`;
};

function summed(entries: LaneSends["entries"]): LaneSends {
  const admissions: Admissions = {};
  const sentTo: SentTo = {};
  for (const [platform, entry] of Object.entries(entries) as [PublishPlatform, SendEntry][]) {
    admissions[platform] = entry.admission;
    if (admissionStarted(entry.admission)) sentTo[platform] = entry.accountIds;
  }
  return { entries, admissions, sentTo };
}

export interface SendQueue {
  get(lane: LaneRef): LaneSends;
  subscribe(listener: () => void): () => void;
  // The entry to send, or null when this platform is already sending or sent.
  // A body maker that throws leaves the queue as it was.
  begin(lane: LaneRef, platform: PublishPlatform, makeBody: () => string, accountIds: readonly string[]): SendEntry | null;
  settle(lane: LaneRef, platform: PublishPlatform, admission: SendAdmission): void;
  // Resolves once what begin and settle wrote is stored.
  stored(): Promise<void>;
}

export function createSendQueue(store: SendStore = interfaceStateStore, newKey: () => string = () => crypto.randomUUID()): SendQueue {
  const lanes = new Map<string, LaneSends>();
  const listeners = new Set<() => void>();
  const contentPrefix = (lane: LaneRef) => `send:${lane.userId}:${lane.contentId}:`;
  const storeKey = (lane: LaneRef, platform: PublishPlatform) => `${contentPrefix(lane)}${lane.revisionId}:${platform}`;
  const mapKey = (lane: LaneRef) => `${lane.userId}:${laneKeyOf(lane)}`;

  function load(lane: LaneRef): LaneSends {
    const entries: LaneSends["entries"] = {};
    for (const platform of publishPlatforms) {
      const entry = readEntry(store.read(storeKey(lane, platform)));
      if (!entry) continue;
      // The app stopped before this send settled: its outcome is unclear.
      entries[platform] = entry.admission.state === "sending" ? { ...entry, admission: { state: "unknown", message: interruptedText(platform) } } : entry;
    }
    return summed(entries);
  }

  function get(lane: LaneRef): LaneSends {
    const key = mapKey(lane);
    let sends = lanes.get(key);
    if (!sends) {
      sends = load(lane);
      lanes.set(key, sends);
    }
    return sends;
  }

  function put(lane: LaneRef, platform: PublishPlatform, entry: SendEntry) {
    const current = `${contentPrefix(lane)}${lane.revisionId}:`;
    for (const key of store.keys(contentPrefix(lane))) if (!key.startsWith(current)) store.write(key, undefined);
    const older = `${lane.userId}:${lane.contentId}:`;
    for (const key of lanes.keys()) if (key.startsWith(older) && key !== mapKey(lane)) lanes.delete(key);
    store.write(storeKey(lane, platform), entry as unknown as Json);
    lanes.set(mapKey(lane), summed({ ...get(lane).entries, [platform]: entry }));
    for (const listener of [...listeners]) listener();
  }

  return {
    get,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    begin(lane, platform, makeBody, accountIds) {
      const entry = get(lane).entries[platform];
      const state = entry?.admission.state;
      if (state === "sending" || state === "sent") return null;
      const next: SendEntry =
        entry && state === "unknown"
          ? { ...entry, admission: { state: "sending" } }
          : { key: newKey(), body: makeBody(), accountIds: [...accountIds], admission: { state: "sending" } };
      put(lane, platform, next);
      return next;
    },
    settle(lane, platform, admission) {
      const entry = get(lane).entries[platform] ?? { key: "", body: "", accountIds: [] };
      put(lane, platform, { ...entry, admission });
    },
    stored: () => store.flush(),
  };
}

// One for the whole interface, so a send outlives the sheet that began it.
export const sendQueue = createSendQueue();
