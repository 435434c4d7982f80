// The tick rules of the publish sheet: which accounts start ticked, what an
// admission under way freezes, and the counts the ten-account limit reads.
import type { FitRow } from "../../content/composer/composer-rules";
import type { PublishPlatform } from "../rules/platforms";

export const maxTickedAccounts = 10;

export interface Admission {
  state: string;
}

export interface PublishState {
  ticks: Record<string, boolean>;
  accounts: Record<string, PublishPlatform>;
  consent: Record<string, unknown>;
  admissions: Partial<Record<PublishPlatform, Admission>>;
  sentTo: Partial<Record<PublishPlatform, string[]>>;
  disabled: Partial<Record<PublishPlatform, true>>;
  touched: Record<string, boolean>;
}

export const emptyPublishState = (): PublishState => ({ ticks: {}, accounts: {}, consent: {}, admissions: {}, sentTo: {}, disabled: {}, touched: {} });

// Once sending, sent or of unknown outcome, the platform's ticks follow what
// was sent and no longer change.
export const admissionStarted = (admission: Admission | undefined) =>
  admission !== undefined && ["sending", "sent", "unknown"].includes(admission.state);

export interface SavedTicks {
  known: readonly string[];
  ticked: readonly string[];
}

export function defaultTick(accountId: string, fit: FitRow | undefined, typeTicks?: SavedTicks, olderTicks?: SavedTicks): boolean {
  if (fit?.state === "disabled") return false;
  if (typeTicks?.known.includes(accountId)) return typeTicks.ticked.includes(accountId);
  if (olderTicks?.known.includes(accountId) && !olderTicks.ticked.includes(accountId)) return false;
  return fit ? fit.tick : true;
}

export function disabledPlatforms(fit: Partial<Record<PublishPlatform, FitRow>>): Partial<Record<PublishPlatform, true>> {
  const out: Partial<Record<PublishPlatform, true>> = {};
  for (const [platform, row] of Object.entries(fit) as [PublishPlatform, FitRow | undefined][]) if (row?.state === "disabled") out[platform] = true;
  return out;
}

export function withoutKey<V>(map: Record<string, V>, key: string): Record<string, V> {
  const { [key]: _dropped, ...rest } = map;
  return rest;
}

export const tickedAccountsOf = (state: PublishState, platform: PublishPlatform) =>
  Object.entries(state.ticks).filter(([id, ticked]) => ticked && state.accounts[id] === platform).length;
