// The text shown for a failed call of the publishing screens (publish,
// reschedule, cancel, publication lists and publishing copies of media), with
// the platform's name when it is known. Codes without a text of their own,
// and failures without an answer, read as channel errors.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { channelErrorText, errorCode } from "../../content/error-texts";
import { activeLanguage } from "../../../i18n/i18n";
import { platformDisplayName } from "../../media/platforms";

const details = (failure: unknown): Record<string, unknown> => {
  const body = failure instanceof ApiError && typeof failure.body === "object" && failure.body !== null ? (failure.body as Record<string, unknown>) : {};
  return typeof body.details === "object" && body.details !== null ? (body.details as Record<string, unknown>) : {};
};

const serverMessage = (failure: unknown): string => {
  const message = failure instanceof ApiError && typeof failure.body === "object" && failure.body !== null ? (failure.body as { message?: unknown }).message : undefined;
  return typeof message === "string" ? message.trim() : "";
};

// The backend words these in English with the exact window or reason.
const toldByServer = ["time_too_soon", "time_too_far", "scheduling_unavailable", "youtube_schedule_public"];

function requestUnavailable(state: unknown): string {
  if (state === "admitted") return t`This request was already approved, and its post is in Publishing. Do not publish it again.`;
  if (state === "superseded") return t`The agent’s request closed because its content or project was archived or deleted. Nothing was sent.`;
  return t`The agent’s request is no longer waiting for review (it was cancelled, declined or expired). Nothing was sent. You can still publish this content from Content.`;
}

function codeText(code: string, name: string | undefined): string | undefined {
  switch (code) {
    case "scheduling_disabled":
      return t`Scheduling is turned off for this account. Publish now instead. Nothing was sent.`;
    case "scheduling_unavailable":
      return name ? t`${name} can’t hold this post until a set time. Publish now instead. Nothing was sent.` : t`This channel can’t hold this post until a set time. Publish now instead. Nothing was sent.`;
    case "mixed_providers":
      return t`One post goes to one platform. Publish to each platform separately. Nothing was sent.`;
    case "destination_unsupported":
      return name ? t`This account can’t take posts on ${name} from Pellora. Nothing was sent.` : t`This account can’t take posts from Pellora. Nothing was sent.`;
    case "variant_unsupported":
      return name ? t`${name} can’t take this copy of the post. Check the post’s copies and try again. Nothing was sent.` : t`This platform can’t take this copy of the post. Check the post’s copies and try again. Nothing was sent.`;
    case "time_gap":
      return t`That time doesn’t exist that day because the clocks move forward. Choose another time.`;
    case "time_ambiguous":
      return t`That time happens twice that day. Choose which one.`;
    case "time_too_soon":
      return t`That time is too soon. Choose a later time, or publish now.`;
    case "time_too_far":
      return t`That time is too far ahead. Choose an earlier time.`;
    case "youtube_schedule_public":
      return t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or publish now.`;
    case "time_invalid":
      return t`Choose a date and time.`;
    case "publication_changed":
      return name
        ? t`Something changed since you confirmed (the post, media, account or ${name} settings). Check again and confirm again. Nothing was sent.`
        : t`Something changed since you confirmed (the post, media, account or settings). Check again and confirm again. Nothing was sent.`;
    case "consent_outdated":
      return t`The consent wording changed. Read it again and give consent again. Nothing was sent.`;
    case "duplicate_destination":
      return t`The same account is chosen twice. Untick one and try again. Nothing was sent.`;
    case "project_archived":
    case "publication_project_archived":
      return t`This project is archived. Restore it to publish. Nothing was sent.`;
    case "publication_rate_limited":
      return t`Too many publishing requests. Wait a minute and try again. Nothing was sent.`;
    case "publication_not_cancellable":
      return name ? t`This post can’t be cancelled any more: ${name} already has it.` : t`This post can’t be cancelled any more: the platform already has it.`;
    case "publication_in_progress":
      return t`This post is being sent right now. Wait for the outcome, then try again.`;
    case "publication_not_reschedulable":
      return t`This post can’t be moved to another time any more.`;
    case "publication_conflict":
      return t`This post changed in the meantime. Reload it and try again.`;
    case "duplicate_risk_unacknowledged":
      return t`Confirm that you understand sending again may post twice.`;
    case "publication_reconnect":
      return name ? t`${name} signed Pellora out of this account. Reconnect it in Channels, then try again.` : t`The platform signed Pellora out of this account. Reconnect it in Channels, then try again.`;
    case "publication_media":
      return name ? t`${name} can’t use this post’s media. Change the media, then try again.` : t`The platform can’t use this post’s media. Change the media, then try again.`;
    case "publication_creator":
      return name ? t`${name} isn’t taking posts from this account right now. Check the account on ${name}, then try again.` : t`The platform isn’t taking posts from this account right now. Check the account there, then try again.`;
    case "publication_content_archived":
      return t`This post is archived. Restore it to publish. Nothing was sent.`;
    case "publication_content_deleted":
      return t`This post was deleted. Nothing was sent.`;
    case "publication_account_deleted":
      return t`This account was deleted at its owner’s request. Nothing was sent.`;
    case "publication_destination_not_linked":
      return t`This account is no longer linked to the project. Add it in Channels, then try again.`;
    case "publication_agent_publishing_off":
      return t`Agent publishing is off for this account. Turn Let agents publish on in Channels, or cancel this post.`;
    case "publication_configuration":
      return name ? t`Pellora’s ${name} setup refused this post. Try again later. Nothing was sent.` : t`Pellora’s setup for this platform refused this post. Try again later. Nothing was sent.`;
    case "media_not_in_content":
      return t`Only media used by saved content can be uploaded for publishing.`;
    case "media_unavailable":
      return t`Pellora no longer has this file. Choose the original file again to upload it.`;
  }
}

export function publicationErrorMessage(failure: unknown, platform?: string): string {
  const code = errorCode(failure);
  if (code === "publication_request_unavailable") return requestUnavailable(details(failure).state);
  if (toldByServer.includes(code) && activeLanguage() === "en" && serverMessage(failure)) return serverMessage(failure);
  const text = codeText(code, platform ? platformDisplayName(platform) : undefined);
  if (text !== undefined) return text;
  if (failure instanceof ApiError && failure.status === 404) return t`This post is no longer available to this session.`;
  return channelErrorText(failure);
}
