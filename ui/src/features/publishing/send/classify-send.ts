// Whether a failed publish request is known not to have reached the backend
// (definite: the platform can be sent again as new) or may have arrived
// (unknown: only the very same request may go again).
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { ChannelsError } from "../../../api/channels";
import { channelErrorText } from "../../content/error-texts";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { publicationErrorMessage } from "../sheet/publication-errors";
import type { Classified } from "../gate/send-all";

// The shell could not tell whether the backend saw the request: a failure of
// its own making or an answer it could not read. channels_unreachable is not
// here on purpose: it also comes when the answer was lost after the request
// left, so it is a network failure like any other.
const UNCLEAR_NATIVE = ["channels_bad_answer", "channels_failed"];

// Codes after which the platform's checks must run again before a new send.
export const RECHECK_CODES = ["publication_changed", "consent_outdated", "validation_failed", "channel_authorization_required", "channel_authorization_lost"];

export const unknownOutcomeText = (platform: PublishPlatform) => {
  const name = platformName(platform);
  return t`No answer came back, so it isn’t known yet whether ${name} got this post. Try ${name} again to find out: it resends the same request. Until then ${name} stays as it was sent.`;
};

export function classifySendFailure(platform: PublishPlatform, failure: unknown): Classified {
  if (failure instanceof ApiError) {
    if (failure.status === 401) return { definite: true, status: 401, message: t`Sign in again to publish. Nothing was sent.` };
    if (failure.status < 500) return { definite: true, status: failure.status, message: publicationErrorMessage(failure, platform) };
  } else if (failure instanceof ChannelsError && !UNCLEAR_NATIVE.includes(failure.code)) {
    const why = failure.message.trim() || channelErrorText(failure);
    return { definite: true, message: t`${why} Nothing was sent.` };
  }
  return { definite: false, message: unknownOutcomeText(platform) };
}

export function needsRecheck(failure: unknown): boolean {
  if (!(failure instanceof ApiError) || typeof failure.body !== "object" || failure.body === null) return false;
  return RECHECK_CODES.includes(String((failure.body as { error?: unknown }).error));
}
