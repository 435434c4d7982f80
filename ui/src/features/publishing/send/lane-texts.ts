// The words of a publishing lane: its badge and the notices a send leaves.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { SendAdmission } from "../gate/lane";
import type { LaneStatus } from "./lane-phase";
import type { PublishPlatform } from "../rules/platforms";
import { platformName } from "../rules/platforms";
import { andList } from "../../content/composer/composer-texts";

export function laneBadge(admission: SendAdmission | undefined, status: LaneStatus, consented: boolean): { text: string; tone: "ok" | "warn" | "bad" | "info" | "neutral" } {
  switch (admission?.state) {
    case "sending":
      return { text: t`Sending…`, tone: "info" };
    case "sent":
      return { text: t`Sent`, tone: "ok" };
    case "unknown":
      return { text: t`Not confirmed`, tone: "bad" };
    case "failed":
      return { text: t`Didn’t send`, tone: "bad" };
  }
  switch (status.phase) {
    case "waiting":
      return { text: t`Waiting for upload`, tone: "info" };
    case "checking":
      return { text: t`Checking…`, tone: "info" };
    case "settings":
      return { text: t`Choose settings`, tone: "warn" };
    case "blocked":
      return { text: t`Can’t publish`, tone: "bad" };
    case "authorize":
      return { text: t`Not on this computer`, tone: "warn" };
    case "ready":
      return consented ? { text: t`Ready · confirmed`, tone: "ok" } : { text: t`Confirm`, tone: "neutral" };
  }
}

const names = (platforms: readonly PublishPlatform[]) => andList(platforms.map(platformName));

export interface SendOutcome {
  sent: PublishPlatform[];
  unknown: PublishPlatform[];
  failed: PublishPlatform[];
  firstTitle?: string;
}

// What the window says once the answers are in; the sheet may be gone by then.
export function sendNotices(outcome: SendOutcome, contentTitle: string, sheetOpen: boolean): string[] {
  const notices: string[] = [];
  if (outcome.sent.length > 0) {
    const title = outcome.firstTitle || contentTitle || t`This post`;
    const sentTo = names(outcome.sent);
    notices.push(t`${title} is being sent to ${sentTo}. Follow each account’s result in Publishing.`);
  }
  if (!sheetOpen) {
    if (outcome.unknown.length > 0) {
      const unsureFor = names(outcome.unknown);
      notices.push(t`Not confirmed for ${unsureFor}: choose Publish… on the post to try again.`);
    }
    if (outcome.failed.length > 0) {
      const refusedBy = names(outcome.failed);
      notices.push(t`Not sent to ${refusedBy}: choose Publish… on the post to see why.`);
    }
  }
  return notices;
}
