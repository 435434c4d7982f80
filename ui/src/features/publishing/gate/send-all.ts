// Sends every confirmed platform of a lane, each as its own request through
// the send queue; a platform whose outcome was unknown is sent again with the
// same key and body.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { laneTargets, platformsToSend, type Lane, type SendAdmission } from "./lane";
import type { LaneRef, SendQueue } from "./send-queue";

export interface SentJob {
  id: string;
  title: string;
}

export interface Classified {
  definite: boolean;
  status?: number;
  message: string;
}

export type BodyMaker = () => string;
export type Send = (platform: PublishPlatform, body: string, key: string) => Promise<SentJob>;
export type Classify = (platform: PublishPlatform, failure: unknown) => Classified;

// Statuses that turn a request away before the backend could look up the
// earlier one, so they say nothing about whether that one arrived.
const turnedAway = [401, 403, 408, 429];

export const notYetLookedUpText = (platform: PublishPlatform) => {
  const name = platformName(platform);
  return t`It still isn’t known whether ${name} got this post: this try was turned away before the first request could be looked up. Try ${name} again in a minute (sign in first if asked); it resends the same request.`;
};

const notReady = () => t`This channel isn’t ready. Nothing was sent.`;
const failureMessage = (failure: unknown) => (failure instanceof Error && failure.message ? failure.message : notReady());

export async function sendAll(
  lane: Lane,
  ref: LaneRef,
  queue: SendQueue,
  bodyMakers: Partial<Record<PublishPlatform, BodyMaker>>,
  send: Send,
  classify: Classify,
): Promise<{ provider: PublishPlatform; admission: SendAdmission }[]> {
  const accounts = new Map(laneTargets(lane).map((target) => [target.provider, target.accountIds]));
  const due = platformsToSend(lane).filter((platform) => lane.consent[platform] || lane.admissions[platform]?.state === "unknown");

  const tried = await Promise.all(
    due.map(async (platform): Promise<{ provider: PublishPlatform; admission: SendAdmission } | null> => {
      const wasUnknown = lane.admissions[platform]?.state === "unknown";
      const settle = (admission: SendAdmission) => {
        queue.settle(ref, platform, admission);
        return { provider: platform, admission };
      };
      let entry;
      try {
        // Without a body maker only an entry that keeps its body can go.
        const make =
          bodyMakers[platform] ??
          (() => {
            throw new Error(notReady());
          });
        entry = queue.begin(ref, platform, make, accounts.get(platform) ?? []);
      } catch (failure) {
        return settle({ state: "failed", message: failureMessage(failure) });
      }
      if (!entry) return null;
      try {
        // The entry is on disk before the request leaves, so a restart
        // can't offer this platform as new.
        await queue.stored();
        const job = await send(platform, entry.body, entry.key);
        return settle({ state: "sent", jobId: job.id, title: job.title });
      } catch (failure) {
        const { definite, status, message } = classify(platform, failure);
        if (!definite) return settle({ state: "unknown", message });
        if (wasUnknown && (status === undefined || turnedAway.includes(status))) return settle({ state: "unknown", message: notYetLookedUpText(platform) });
        return settle({ state: "failed", message });
      }
    }),
  );
  return tried.filter((outcome) => outcome !== null);
}
