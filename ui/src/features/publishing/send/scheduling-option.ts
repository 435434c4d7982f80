// Whether a platform can hold a post until a set time, from what the checks
// of its accounts said, and how the choice is offered.
import { plural, t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { activeLanguage } from "../../../i18n/i18n";
import { platformName, type PublishPlatform } from "../rules/platforms";
import type { ScheduleWindow } from "../schedule/schedule-time";

export type Availability =
  | { state: "checking" }
  | { state: "unavailable"; reason?: string; message?: string }
  | { state: "available"; window?: ScheduleWindow };

const MINUTE = 60_000;
const DAY = 86_400_000;

function readOne(value: unknown): Availability {
  if (value === true) return { state: "available" };
  if (typeof value !== "object" || value === null) return { state: "unavailable" };
  const v = value as { available?: unknown; windowMs?: { min?: unknown; max?: unknown }; reason?: unknown; message?: unknown };
  if (v.available !== true)
    return { state: "unavailable", ...(typeof v.reason === "string" ? { reason: v.reason } : {}), ...(typeof v.message === "string" ? { message: v.message } : {}) };
  const min = v.windowMs?.min, max = v.windowMs?.max;
  return typeof min === "number" && typeof max === "number" ? { state: "available", window: { min, max } } : { state: "available" };
}

// undefined: that account's answer hasn't come yet.
export function mergeAvailability(answers: readonly unknown[]): Availability {
  if (answers.length === 0 || answers.every((a) => a === undefined)) return { state: "checking" };
  let window: ScheduleWindow | undefined;
  for (const answer of answers) {
    if (answer === undefined) continue;
    const one = readOne(answer);
    if (one.state === "unavailable") return one;
    if (one.state === "available" && one.window)
      window = window ? { min: Math.max(window.min, one.window.min), max: Math.min(window.max, one.window.max) } : one.window;
  }
  return window ? { state: "available", window } : { state: "available" };
}

export type SchedulingOption =
  | { kind: "checking" }
  | { kind: "disabled"; label: string; aside: string; reason: string }
  | { kind: "native"; label: string; window?: ScheduleWindow; hint: string };

function unavailableText(reason: string | undefined, message: string | undefined): string {
  switch (reason) {
    case "tiktok_scheduling_unavailable":
      return t`TikTok posts can’t be scheduled through Pellora. Publish now.`;
    case "threads_scheduling_unavailable":
      return t`Threads posts can’t be scheduled through Pellora. Publish now.`;
    case "x_publishing_unavailable":
      return t`Posting to X isn’t available.`;
    case "facebook_broker_scheduling_unavailable":
      return t`Scheduling Facebook posts opens with Pellora’s own Meta app. Publish now.`;
  }
  if (activeLanguage() === "en" && message) return message;
  return t`This channel can’t schedule posts through Pellora. Publish now.`;
}

export function schedulingOption(platform: PublishPlatform, availability: Availability): SchedulingOption {
  if (availability.state === "checking") return { kind: "checking" };
  if (availability.state === "unavailable") {
    const known = ["tiktok_scheduling_unavailable", "threads_scheduling_unavailable", "x_publishing_unavailable", "facebook_broker_scheduling_unavailable"];
    // A known reason's text is ours in every language; the backend's words only in English.
    const reason = availability.reason && known.includes(availability.reason) ? unavailableText(availability.reason, undefined) : unavailableText(undefined, availability.message);
    return { kind: "disabled", label: t`Schedule for a time`, aside: t`Not available`, reason };
  }
  const name = platformName(platform);
  const holds =
    platform === "youtube"
      ? t`YouTube holds the video private and makes it public at this time.`
      : platform === "facebook"
        ? t`Facebook holds the post and publishes it at this time.`
        : t`${name} holds the post and publishes it at this time.`;
  const parts = [holds];
  if (availability.window) {
    const min = Math.round(availability.window.min / MINUTE);
    const max = Math.round(availability.window.max / DAY);
    const minutes = plural(min, { one: "# minute", other: "# minutes" });
    const days = plural(max, { one: "# day", other: "# days" });
    parts.push(t`${minutes} to ${days} ahead` + ".");
  }
  parts.push(t`You can change or cancel it from Publishing until then.`);
  return { kind: "native", label: t`Schedule on ${name}`, ...(availability.window ? { window: availability.window } : {}), hint: parts.join(" ") };
}
