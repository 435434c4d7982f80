// How an account stands, in the one sentence its sheet leads with, and the
// one button its footer offers.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { accessText, channelFailureText, platformShortName, signedOutText } from "../channel-texts";
import type { LocalState } from "../channel-states";
import type { ListedConnection, ListedDestination } from "../section/channel-list";

export type StandingAction = "confirm_removal" | null;

export function accountStanding(connection: ListedConnection, destination: ListedDestination | undefined): { text: string; action: StandingAction } | null {
  const platform = platformShortName(connection.provider);
  if (connection.removedAt) return { text: t`This account was removed from Pellora. Connect it again to use it.`, action: null };
  if (connection.revocation === "failed") return { text: t`Remove Pellora in ${platform}’s app settings, then confirm here.`, action: "confirm_removal" };
  if (connection.revocation === "pending") return { text: t`Pellora is signing out of ${platform}. Reconnect when this finishes.`, action: null };
  if (connection.state === "disconnected")
    return { text: connection.revocation === "confirmed" ? t`Removed from ${platform}. Reconnect to post again.` : t`Disconnected. Reconnect to post again.`, action: null };
  if (connection.failure) return { text: channelFailureText(connection.provider, connection.failure, connection.broker).text, action: null };
  if (connection.state === "reconnect_required") return { text: signedOutText(platform), action: null };
  const permission = destination?.permission;
  if (permission && permission !== "observed" && permission !== "recheck_required") return { text: accessText(permission).text, action: null };
  return null;
}

export type FooterAction = "close" | "authorize" | "authorize_again" | "reconnect" | "connect_again";

const badPermission = (d: ListedDestination | undefined) => Boolean(d?.permission && d.permission !== "observed" && d.permission !== "recheck_required");

export function accountFooter(connection: ListedConnection, destination: ListedDestination | undefined, local: LocalState | null): { action: FooterAction; disabled: boolean } {
  if (connection.removedAt) return { action: "close", disabled: false };
  const removing = connection.revocation === "pending" || connection.revocation === "failed";
  if (connection.state === "connected" && !removing && (local === "here" || local === "again"))
    return { action: local === "here" ? "authorize" : "authorize_again", disabled: false };
  const reconnect =
    connection.state === "reconnect_required" ||
    connection.state === "disconnected" ||
    (connection.state === "connected" && ((connection.failure && connection.failure !== "recheck_required") || badPermission(destination)));
  if (!reconnect) return { action: "close", disabled: false };
  const retired = connection.failure === "broker_retired";
  return { action: retired ? "connect_again" : "reconnect", disabled: removing };
}

export const canRemove = (connection: ListedConnection) =>
  connection.state !== "connected" && (connection.revocation === "none" || connection.revocation === "confirmed" || connection.revocation === undefined);

export function removeBlockedText(connection: ListedConnection): string | null {
  if (canRemove(connection)) return null;
  const platform = platformShortName(connection.provider);
  if (connection.state === "connected") return t`This account is still connected. Disconnect it first, then remove it.`;
  if (connection.revocation === "pending") return t`Pellora is still signing out of ${platform}. Try again when it finishes.`;
  return t`Confirm the removal in ${platform}’s settings first.`;
}

// Ids over 20 characters by their two ends.
export { shortId } from "../channel-states";
