// The life of a publication as the screens name it: each target's state and
// the group's, their tones, what can still be cancelled or moved, which word
// goes with its time, and the two-sentence explanation of a failure.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { Tone } from "../../../kit";
import { platformReason, platformStateLabel, cancelWhileProcessing } from "../rules/platform-texts";
import { isPublishPlatform, platformName } from "../rules/platforms";
import { timeOf, type Publication, type PublicationTarget } from "./publication-records";

export const providerName = (provider: string) => (isPublishPlatform(provider) ? platformName(provider) : provider);

export const needsRescheduling = (target: PublicationTarget) =>
  target.state === "action_required" && (target.reason === "needs_rescheduling" || target.reason === "missed");

// Reasons that only interrupted the send: it resumes as it was. Any other
// reason had the person fix something first, so the checks run again before
// the post goes ("Check again and resume").
const RESUMES_AS_IT_WAS = new Set(["send_interrupted", "rate_limited", "authorize_on_this_computer"]);

export const resumeChecksFirst = (target: PublicationTarget) =>
  target.state === "action_required" && !target.publishId && !needsRescheduling(target) && target.reason !== "account_deleted" && !RESUMES_AS_IT_WAS.has(target.reason ?? "");

export function targetStateLabel(target: PublicationTarget): string {
  const name = providerName(target.provider);
  const own = isPublishPlatform(target.provider) ? platformStateLabel(target.provider, target.state) : undefined;
  if (own) return own;
  switch (target.state) {
    case "scheduled_on_platform":
      return t`Scheduled on ${name}`;
    case "queued":
    case "dispatching":
      return t`Sending soon`;
    case "sending":
      return t`Sending to ${name}`;
    case "processing":
      return t`Processing on ${name}`;
    case "published":
      return t`Published`;
    case "action_required":
      return t`Needs your action`;
    case "unknown":
      return t`Outcome unknown`;
    case "failed":
      return t`${name} rejected it`;
    case "cancelled":
      return t`Cancelled`;
    default:
      return target.state;
  }
}

export function groupLabel(summary: string): string {
  switch (summary) {
    case "attention":
      return t`Needs attention`;
    case "in_progress":
      return t`In progress`;
    case "scheduled":
      return t`Scheduled`;
    case "cancelled":
      return t`Cancelled`;
    case "published":
      return t`Published`;
    case "partly_published":
      return t`Partly published`;
    case "not_published":
      return t`Not published`;
    default:
      return summary;
  }
}

const INFO = new Set(["scheduled_on_platform", "scheduled", "queued", "dispatching", "sending", "processing", "in_progress", "partly_published"]);
const BAD = new Set(["action_required", "unknown", "failed", "attention", "not_published"]);

export function tone(state: string): Tone {
  if (INFO.has(state)) return "info";
  if (state === "published") return "ok";
  return BAD.has(state) ? "bad" : "neutral";
}

const due = (target: PublicationTarget, now: number) => {
  const at = timeOf(target.dueAt);
  return at !== undefined && at <= now;
};

export function canCancelTarget(target: PublicationTarget, now: number = Date.now()): boolean {
  const { state } = target;
  if ((state === "queued" || state === "dispatching" || state === "action_required") && !target.publishId) return true;
  if (state === "scheduled_on_platform" && !due(target, now)) return true;
  if (state === "processing" && cancelWhileProcessing(target.provider) && target.reason !== "finalize_started") return true;
  return Boolean(target.identityErased) && (state === "action_required" || state === "unknown");
}

// The targets a new time moves: not yet created on the platform, or held there and not yet due.
export const movesWithTime = (target: PublicationTarget, now: number = Date.now()) =>
  ((target.state === "queued" || target.state === "action_required") && !target.publishId) ||
  (target.state === "scheduled_on_platform" && !due(target, now));

export function canReschedule(publication: Publication, now: number = Date.now()): boolean {
  const first = publication.targets[0];
  if (!first || (first.provider !== "youtube" && first.provider !== "facebook") || publication.scheduling === false) return false;
  if (publication.targets.some((target) => target.state === "dispatching" || target.state === "sending")) return false;
  return publication.targets.some((target) => movesWithTime(target, now));
}

export function dueWord(publication: Publication, now: number = Date.now()): "passed" | "was" | "at" {
  if (publication.targets.some((target) => target.state === "scheduled_on_platform" && due(target, now))) return "passed";
  return publication.targets.some(needsRescheduling) ? "was" : "at";
}

// What happened and what to do, in two sentences.
export function failureExplanation(target: PublicationTarget): [string, string] {
  const name = providerName(target.provider);
  const reason = target.reason ?? "";
  const own = isPublishPlatform(target.provider) ? platformReason(target.provider, reason) : undefined;
  if (own) return own;
  switch (reason) {
    case "reconnect":
      return [t`Not sent: ${name} signed Pellora out of this account.`, t`Reconnect the account in Channels, then resume. Nothing was sent.`];
    case "creator":
      return [t`Not sent: ${name} isn’t taking posts from this account right now.`, t`Check the account on ${name}, then resume.`];
    case "account_refused":
      return [t`Not sent: ${name} refused this account.`, t`Check the account on ${name}, then reconnect it in Channels.`];
    case "media":
      return [t`Not sent: ${name} couldn’t use the media.`, t`Check the files against what ${name} takes, then try again.`];
    case "configuration":
      return [t`Not sent: ${name} refused Pellora’s setup for this post.`, t`Try again later. Nothing was sent.`];
    case "project_archived":
      return [t`Not sent: the project was archived.`, t`Restore the project, then resume, or cancel this post.`];
    case "content_archived":
      return [t`Not sent: the content was archived.`, t`Restore the content, then resume, or cancel this post.`];
    case "content_deleted":
      return [t`Not sent: the content was deleted.`, t`Cancel this post. Nothing was sent.`];
    case "destination_not_linked":
      return [t`Not sent: this account is no longer linked to the project.`, t`Link the account to the project again in Channels, then resume.`];
    case "quota":
      return [t`Not sent: ${name}’s posting limit was reached.`, t`Try again later. Nothing was sent.`];
    case "rate_limited":
      return [t`Not sent: ${name} is limiting requests.`, t`Resume in a few minutes. Nothing was sent.`];
    case "scheduling_unavailable":
      return [t`Not sent: ${name} can’t hold this post until its time.`, t`Publish it now or cancel it.`];
    case "needs_rescheduling":
    case "missed":
      return [t`Needs rescheduling`, t`Pellora no longer holds posts until a set time, so this one wasn’t sent.`];
    case "send_interrupted":
      return [t`Not sent: sending was interrupted before it reached ${name}.`, t`Resume to send it. Nothing was sent.`];
    case "authorize_on_this_computer":
      return [t`Not sent: ${name} isn’t authorized on this computer.`, t`Authorize the account on this computer, then resume. Nothing was sent.`];
    case "destination_unsupported":
      return [t`Not sent: Pellora can’t post to this account.`, t`Cancel this post. Nothing was sent.`];
    case "agent_publishing_off":
      return [
        t`Not sent: you turned off agent publishing for this account.`,
        t`An agent set up this post. Turn Let agents publish back on in Channels and resume it, or cancel this post.`,
      ];
    case "account_deleted":
      return [t`Not sent: this account was deleted.`, t`Nothing more can be done for this account here.`];
    default: {
      const asked = reason || t`unspecified`;
      return [t`Not sent: ${name} asked for action (${asked}).`, target.publishId ? t`Check the account in ${name}, then tell us what you found.` : t`Fix the cause, then resume.`];
    }
  }
}
