// Whether the publish button can be pressed, what it says and, when it
// can't, the first reason why and the platform to show.
import { plural, t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { andList } from "../../content/composer/composer-texts";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { maxTickedAccounts, tickedAccountsOf } from "./publish-ticks";
import { laneTargets, platformsToSend, type Lane } from "./lane";

export type Phase = "ready" | "settings" | "authorize" | "blocked" | "checking";

export interface PlatformStatus {
  phase: Phase;
  schedule?: { at: string };
  next?: string;
}

export type UploadState = "none" | "uploading" | "failed" | "done";

export interface SendGate {
  enabled: boolean;
  hint: string;
  label: string;
  retry: boolean;
  focus?: PublishPlatform;
}

const names = (platforms: readonly PublishPlatform[]) => andList(platforms.map(platformName));

function label(lane: Lane, pending: PublishPlatform[], retry: boolean, statuses: Partial<Record<PublishPlatform, PlatformStatus>>): string {
  if (retry) {
    const retried = names(pending);
    return t`Try ${retried} again`;
  }
  const only = pending.length === 1 ? pending[0]! : undefined;
  const at = only ? statuses[only]?.schedule?.at : undefined;
  if (only && at !== undefined) {
    const platform = platformName(only);
    return t`Schedule on ${platform} for ${at}`;
  }
  if (pending.length === 0) return t`Publish now`;
  const count = pending.reduce((sum, platform) => sum + tickedAccountsOf(lane, platform), 0);
  if (pending.some((platform) => statuses[platform]?.schedule)) return plural(count, { one: "Send to # channel", other: "Send to # channels" });
  return plural(count, { one: "Publish now to # channel", other: "Publish now to # channels" });
}

export function sendGate(
  lane: Lane,
  statuses: Partial<Record<PublishPlatform, PlatformStatus>>,
  uploads: Partial<Record<PublishPlatform, UploadState>>,
): SendGate {
  const pending = platformsToSend(lane);
  const retry = pending.length > 0 && pending.every((platform) => ["failed", "unknown"].includes(lane.admissions[platform]?.state ?? ""));
  const shown = label(lane, pending, retry, statuses);
  const off = (hint: string, focus?: PublishPlatform): SendGate => ({ enabled: false, hint, label: shown, retry, ...(focus ? { focus } : {}) });

  if (Object.values(lane.admissions).some((admission) => admission?.state === "sending")) return off(t`Sending…`);
  if (Object.keys(lane.accounts).length === 0) return off(t`Connect a channel to publish`);
  if (laneTargets(lane).length === 0) return off(t`Tick a channel to publish`);
  if (pending.length === 0) return { enabled: false, hint: t`Sent to every ticked channel`, label: t`Publish now`, retry: false };

  // A platform whose outcome is unknown is resent as it was, without checks.
  const checked = pending.filter((platform) => lane.admissions[platform]?.state !== "unknown");
  const crowded = checked.find((platform) => tickedAccountsOf(lane, platform) > maxTickedAccounts);
  if (crowded) {
    const max = maxTickedAccounts;
    const platform = platformName(crowded);
    return off(t`Tick at most ${max} ${platform} accounts`, crowded);
  }
  const uploading = checked.find((platform) => uploads[platform] === "uploading");
  if (uploading) return off(t`On once the upload finishes`, uploading);
  const unuploaded = checked.find((platform) => uploads[platform] === "failed");
  if (unuploaded) return off(t`Upload the media to publish`, unuploaded);

  const inPhase = (phase: Phase) => checked.filter((platform) => statuses[platform]?.phase === phase);
  const blocked = inPhase("blocked");
  if (blocked.length > 0) {
    const platforms = names(blocked);
    return off(t`Fix or untick ${platforms} to publish`, blocked[0]);
  }
  const authorize = inPhase("authorize");
  if (authorize.length > 0) {
    const platforms = names(authorize);
    return off(t`Authorize ${platforms} on this computer first.`, authorize[0]);
  }
  const settings = inPhase("settings");
  if (settings.length > 0) {
    const next = settings.length === 1 ? statuses[settings[0]!]?.next : undefined;
    const platforms = names(settings);
    return off(next || t`Finish ${platforms} settings`, settings[0]);
  }
  const unready = checked.find((platform) => statuses[platform]?.phase !== "ready");
  if (unready) return off(t`Checking each channel…`, unready);
  const unconfirmed = checked.filter((platform) => !lane.consent[platform]);
  if (unconfirmed.length > 0) {
    const platforms = names(unconfirmed);
    return off(t`Confirm ${platforms} to publish`, unconfirmed[0]);
  }
  return { enabled: true, hint: "", label: shown, retry };
}
