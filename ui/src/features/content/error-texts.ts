// The texts screens show for a failed backend call: one table per family
// (content, media and assets, channels), first match wins.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../api/client";
import { unreadableSaveText } from "../../api/unreadable-text";
import { ChannelsError } from "../../api/channels";
import { codeFaultText, isCodeFault, online } from "../../app/helpers";
import { isNetworkFailure } from "../../api/network";

function body(failure: unknown): Record<string, unknown> {
  return failure instanceof ApiError && typeof failure.body === "object" && failure.body !== null ? (failure.body as Record<string, unknown>) : {};
}

export function errorCode(failure: unknown): string {
  const code = body(failure).error;
  return typeof code === "string" ? code : "";
}

const status = (failure: unknown) => (failure instanceof ApiError ? failure.status : 0);
const bodyMessage = (failure: unknown) => {
  const message = body(failure).message;
  return typeof message === "string" && message.trim() !== "" ? message : "";
};

export function contentErrorText(failure: unknown): string {
  if (failure instanceof UnreadableAnswerError) return unreadableSaveText();
  const s = status(failure);
  const code = errorCode(failure);
  if (s === 401) return t`Sign in again as the same user to resume. Your complete draft remains in memory.`;
  if (s === 404) return t`This record is no longer available. Your unsaved copy has not been discarded.`;
  if (code === "content_type_locked") return t`This was already published, so its type can’t change. Duplicate it to start a new one with a different type.`;
  if (code === "project_archived" || code === "content_archived") return t`The project or content is archived. Restore it before saving new work.`;
  if (code === "mutation_reused") return t`This retry identity was used for different input. Reload the saved record before retrying.`;
  if (code === "review_dependencies_changed")
    return t`The exact revision or its media changed. Refresh readiness, review the current selection and acknowledge it again.`;
  if (code === "content_media_unavailable") return t`A selected asset is no longer eligible in this project. Refresh its status or detach it from this draft.`;
  if (s === 409) return t`Saved content or its dependencies changed. Review the latest state before retrying.`;
  if (s === 400 || s === 422) return t`Check every variant and field. Nothing was saved.`;
  if (s === 413) return t`This draft is too large. Reduce the supplied copy before retrying.`;
  return t`Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.`;
}

export function mediaErrorText(failure: unknown): string {
  if (failure instanceof UnreadableAnswerError) return unreadableSaveText();
  const s = status(failure);
  const code = errorCode(failure);
  if (s === 401) return t`Sign in again as the same user. Your selected file remains in memory.`;
  if (s === 404) return t`This media or asset is unavailable or no longer belongs to this account. No file was replaced.`;
  if (code === "asset_referenced")
    return t`Retained content or publication references prevent library deletion. Detaching the latest revision does not erase history.`;
  if (code === "media_referenced") return t`Saved content history still references this media. Remove those references before deleting its identity.`;
  if (code === "media_is_library_asset") return t`This media belongs to project Assets; use its library lifecycle controls.`;
  if (code === "project_archived") return t`Restore the project before importing, transferring or changing media.`;
  if (code === "asset_archived") return t`This asset is archived. Restore it in Assets before uploading its file.`;
  const message = bodyMessage(failure);
  if (message) return message;
  if (s === 409) return t`This record changed or a transfer is still active. Refresh its status before retrying.`;
  if (s === 413) return t`Choose a file no larger than 64 MiB.`;
  if (isNetworkFailure(failure))
    return online() ? t`Could not reach Pellora. Your file is kept; try again.` : t`You’re offline. Your file is kept; reconnect and try again.`;
  if (isCodeFault(failure)) return codeFaultText();
  if (failure instanceof Error && failure.message) return failure.message;
  return t`Could not complete the asset request. Your selected file remains in memory; refresh and retry.`;
}

export function channelErrorText(failure: unknown): string {
  if (failure instanceof UnreadableAnswerError) return unreadableSaveText();
  const s = status(failure);
  const code = errorCode(failure);
  if (s === 401) return t`Your session ended. Sign in again; unsaved choices remain in memory.`;
  if (s === 404) return t`This connection, attempt or project is no longer available to this session.`;
  if (s === 429) {
    const details = body(failure).details as { retryAfter?: unknown } | undefined;
    const seconds = typeof details?.retryAfter === "number" ? details.retryAfter : 60;
    return t`Please wait ${seconds} seconds before checking again.`;
  }
  switch (code) {
    case "provider_not_configured":
      return t`This platform is not set up for your account yet.`;
    case "revocation_unresolved":
      return t`Pellora isn’t signed out of this account on the platform yet. Remove Pellora in the platform’s app settings, confirm it in Channels, then try again.`;
    case "connection_connected":
      return t`This account is still connected. Disconnect it first, then remove it.`;
    case "connection_removed":
      return t`This account was removed from Pellora. Connect it again to use it.`;
    case "connection_changed":
      return t`This account changed in the meantime. Review it and try again.`;
    case "connection_disconnected":
      return t`This account was disconnected on Pellora. Reconnect it to post again.`;
    case "channel_authorization_required":
      return t`This computer isn’t authorized for this account. Authorize it on this computer, then try again.`;
    case "channel_authorization_lost":
      return t`The platform signed this computer out. Authorize again on this computer, then try again.`;
    case "handoff_expired":
      return t`The sign-in expired before it reached this computer. Try again.`;
    case "handoff_taken":
      return t`The sign-in was already picked up. Try again to authorize this computer.`;
  }
  const message = bodyMessage(failure);
  if (message) return message;
  if (s === 409) return t`Saved state changed. Reload and review the current identity, project and versions before retrying.`;
  if (s === 400 || s === 422) return t`Review your selection and required permissions. Nothing was confirmed.`;
  if (failure instanceof ApiError) return t`The provider or server is unavailable. Keep your selections and try again.`;
  if (failure instanceof ChannelsError)
    return failure.code === "channel_store_unavailable"
      ? t`Couldn’t read this computer’s credential store. Unlock it or allow Pellora access, then try again.`
      : codeFaultText();
  if (!isNetworkFailure(failure)) return codeFaultText();
  return online() ? t`Could not reach the server. Your choices remain in memory.` : t`You are offline. Reconnect before checking or saving.`;
}

export function providerAvailabilityLabel(reason?: string | null): string {
  return !reason || reason === "provider_not_configured" ? t`Coming soon to Pellora` : t`Unavailable`;
}
