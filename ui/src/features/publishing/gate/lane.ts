// One publishing lane: which of the project's accounts are ticked, which
// platforms the person confirmed and what each platform's send came to.
// A platform once admitted (sending, sent or unknown) is frozen: its ticks
// follow what was sent and its consent stays.
import type { FitRow } from "../../content/composer/composer-rules";
import { publishPlatforms, type PublishPlatform } from "../rules/platforms";
import { admissionStarted, defaultTick, maxTickedAccounts, type PublishState, type SavedTicks } from "./publish-ticks";

export type AdmissionState = "sending" | "sent" | "failed" | "unknown";

export interface SendAdmission {
  state: AdmissionState;
  jobId?: string;
  title?: string;
  message?: string;
}

export type Admissions = Partial<Record<PublishPlatform, SendAdmission>>;
export type SentTo = Partial<Record<PublishPlatform, string[]>>;

export interface Lane extends PublishState {
  consent: Partial<Record<PublishPlatform, true>>;
  admissions: Admissions;
}

export type Checks = Partial<Record<PublishPlatform, FitRow>>;

export type LaneAction =
  | { type: "linked"; accounts: Record<string, PublishPlatform>; checks?: Checks; remembered?: SavedTicks; legacy?: SavedTicks }
  | { type: "tick"; id: string; on: boolean }
  | { type: "consent"; platform: PublishPlatform; on: boolean }
  | { type: "changed"; platform: PublishPlatform }
  | { type: "attempts"; admissions: Admissions; sentTo: SentTo };

export const emptyLane = (): Lane => ({ ticks: {}, accounts: {}, consent: {}, admissions: {}, sentTo: {}, disabled: {}, touched: {} });

const admitted = (lane: Pick<Lane, "admissions">, platform: PublishPlatform) => admissionStarted(lane.admissions[platform]);

function withoutConsent(consent: Lane["consent"], platforms: Iterable<PublishPlatform>): Lane["consent"] {
  const out = { ...consent };
  for (const platform of platforms) delete out[platform];
  return out;
}

function linked(lane: Lane, action: Extract<LaneAction, { type: "linked" }>): Lane {
  const disabled: Lane["disabled"] = action.checks ? {} : lane.disabled;
  if (action.checks) for (const platform of publishPlatforms) if (action.checks[platform]?.state === "disabled") disabled[platform] = true;
  const ticks: Record<string, boolean> = {};
  const tickedOf = (platform: PublishPlatform) => Object.keys(ticks).filter((id) => ticks[id] && action.accounts[id] === platform).length;
  const entries = Object.entries(action.accounts);
  // Known accounts first, so that new ones fill what is left of the limit.
  for (const [id, platform] of entries) {
    if (!(id in lane.accounts)) continue;
    ticks[id] = Boolean(lane.ticks[id]) && !(disabled[platform] && !admitted(lane, platform));
  }
  for (const [id, platform] of entries) {
    if (id in lane.accounts) continue;
    if (admitted(lane, platform)) ticks[id] = (lane.sentTo[platform] ?? []).includes(id);
    else ticks[id] = defaultTick(id, action.checks?.[platform], action.remembered, action.legacy) && tickedOf(platform) < maxTickedAccounts;
  }
  const lost = new Set<PublishPlatform>();
  for (const [id, was] of Object.entries(lane.ticks)) {
    const platform = lane.accounts[id];
    if (was && platform && !ticks[id] && !admitted(lane, platform)) lost.add(platform);
  }
  const touched: Record<string, boolean> = {};
  for (const id of Object.keys(lane.touched)) if (id in action.accounts) touched[id] = true;
  return { ...lane, accounts: { ...action.accounts }, ticks, disabled, touched, consent: withoutConsent(lane.consent, lost) };
}

export function laneReducer(lane: Lane, action: LaneAction): Lane {
  switch (action.type) {
    case "linked":
      return linked(lane, action);
    case "tick": {
      const platform = lane.accounts[action.id];
      if (!platform || admitted(lane, platform) || Boolean(lane.ticks[action.id]) === action.on) return lane;
      if (action.on && lane.disabled[platform]) return lane;
      return {
        ...lane,
        ticks: { ...lane.ticks, [action.id]: action.on },
        touched: { ...lane.touched, [action.id]: true },
        consent: withoutConsent(lane.consent, [platform]),
      };
    }
    case "consent":
      if (admitted(lane, action.platform)) return lane;
      return { ...lane, consent: action.on ? { ...lane.consent, [action.platform]: true } : withoutConsent(lane.consent, [action.platform]) };
    case "changed":
      if (admitted(lane, action.platform) || !lane.consent[action.platform]) return lane;
      return { ...lane, consent: withoutConsent(lane.consent, [action.platform]) };
    case "attempts": {
      if (action.admissions === lane.admissions && action.sentTo === lane.sentTo) return lane;
      const ticks = { ...lane.ticks };
      for (const [id, platform] of Object.entries(lane.accounts))
        if (admissionStarted(action.admissions[platform])) ticks[id] = (action.sentTo[platform] ?? []).includes(id);
      return { ...lane, admissions: action.admissions, sentTo: action.sentTo, ticks };
    }
  }
}

export interface LaneTarget {
  provider: PublishPlatform;
  accountIds: string[];
}

export function laneTargets(lane: Lane): LaneTarget[] {
  const targets: LaneTarget[] = [];
  for (const provider of publishPlatforms) {
    if (lane.disabled[provider] && !admitted(lane, provider)) continue;
    const accountIds = Object.keys(lane.accounts).filter((id) => lane.accounts[id] === provider && lane.ticks[id]);
    if (accountIds.length > 0) targets.push({ provider, accountIds });
  }
  return targets;
}

export const platformsToSend = (lane: Lane): PublishPlatform[] =>
  laneTargets(lane)
    .map((target) => target.provider)
    .filter((platform) => !["sent", "sending"].includes(lane.admissions[platform]?.state ?? ""));

// What the person chose by hand is remembered; accounts of a platform that
// can't take this post keep what was remembered before.
export function rememberTicks(lane: Lane, before: SavedTicks | undefined): SavedTicks {
  const known = new Set(before?.known ?? []);
  const ticked = new Set(before?.ticked ?? []);
  for (const id of Object.keys(lane.touched)) {
    const platform = lane.accounts[id];
    if (!platform || lane.disabled[platform]) continue;
    known.add(id);
    if (lane.ticks[id]) ticked.add(id);
    else ticked.delete(id);
  }
  return { known: [...known], ticked: [...ticked] };
}
