// What the channel screens say about a connection: platform names, failure
// and access texts, permission scopes in plain words, the credential store
// notice.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export const channelPlatformOrder = ["tiktok", "youtube", "facebook", "threads", "x"] as const;

export function platformFullName(provider: string): string {
  return provider === "facebook" ? t`Facebook Pages` : platformShortName(provider);
}

export function platformShortName(provider: string): string {
  switch (provider) {
    case "tiktok":
      return t`TikTok`;
    case "youtube":
      return t`YouTube`;
    case "facebook":
      return t`Facebook`;
    case "threads":
      return t`Threads`;
    case "x":
      return t`X`;
    default:
      return provider;
  }
}

export interface ShownText {
  text: string;
  title?: string;
}

const pageRoleText = () => t`Your role on this Page can’t post. A Page admin can give you a role that can.`;

function brokerFailure(code: string): string | undefined {
  switch (code) {
    case "authorization_denied":
      return t`Facebook did not grant access. Nothing was connected. You can try again and approve our connection partner’s app with the Page permissions.`;
    case "provider_unavailable":
      return t`Our connection partner is not answering. Nothing was connected and your posts are kept. Try again in a few minutes.`;
    case "expired":
      return t`The connection link expired. Start again; Facebook was not changed.`;
  }
}

function platformFailure(provider: string, code: string): string | undefined {
  if (provider === "facebook") {
    switch (code) {
      case "missing_page_task":
        return pageRoleText();
      case "broker_retired":
        return t`Pellora’s own Facebook app is now approved. Connect this Page again so that Facebook shows Pellora instead of our connection partner’s app. Queued posts for the Page wait until then; nothing goes through the partner any more.`;
      case "no_pages":
        return t`No Pages you can post to were found. Check your role on your Pages, or sign in with another account.`;
    }
  }
  if (provider === "youtube") {
    switch (code) {
      case "youtube_channel_missing":
        return t`This Google account has no YouTube channel. Create one on YouTube, then connect again.`;
      case "offline_access_missing":
        return t`Google did not grant lasting access. Connect again and approve every requested permission.`;
      case "missing_scopes":
        return t`Both YouTube permissions are needed: managing your videos and viewing your account. Connect again and keep both checked.`;
    }
  }
}

function commonFailure(code: string, platform: string): string | undefined {
  switch (code) {
    case "wrong_account":
      return t`You signed in with a different account. Sign in with the same account to reconnect it.`;
    case "authorization_denied":
      return t`Access wasn’t granted. Nothing was connected.`;
    case "discovery_incomplete":
      return t`Not every Page loaded. Pages you already have are kept. Look for more Pages to try again.`;
    case "revocation_unresolved":
      return t`Pellora isn’t signed out of this account yet. Remove Pellora in ${platform}’s app settings, confirm it in Manage, then reconnect.`;
    case "missing_scopes":
      return t`Some permissions weren’t granted. Connect again and keep every permission checked.`;
    case "provider_access_restricted":
      return t`${platform} is limiting Pellora’s access right now. Your account wasn’t signed out. Try again later.`;
    case "refresh_outcome_unknown":
      return t`Pellora couldn’t confirm its access to ${platform}. Reconnect to post again.`;
    case "recheck_required":
      return t`Reconnected. Checking access with ${platform}…`;
    case "provider_authorization_lost":
      return signedOutText(platform);
    case "provider_rate_limited":
      return t`${platform} asked Pellora to slow down. It checks again by itself.`;
    case "provider_outcome_unknown":
      return t`Pellora couldn’t tell whether ${platform} finished the last request. Reconnect to be sure.`;
    case "provider_unavailable":
      return t`${platform} isn’t answering right now. Pellora tries again by itself.`;
    case "provider_configuration_changed":
      return t`Pellora’s ${platform} setup changed. Reconnect to post again.`;
    case "provider_request_rejected":
      return t`${platform} refused Pellora’s request. Reconnect to post again.`;
    case "provider_data_deleted":
      return t`You asked ${platform} to delete Pellora’s data, so Pellora was signed out. Reconnect to post again.`;
    case "provider_revocation_unconfirmed":
      return t`Pellora couldn’t confirm it signed out of ${platform}. Remove Pellora in ${platform}’s app settings, then confirm it in Manage.`;
  }
}

export const signedOutText = (platform: string) => t`${platform} signed Pellora out. Reconnect to post again.`;

// The broker's own failures first (for broker connections), then the
// platform's, then those every platform shares; an unknown code is kept as
// the title so that support can read it.
export function channelFailureText(provider: string, code: string, broker = false): ShownText {
  const text = (broker ? brokerFailure(code) : undefined) ?? platformFailure(provider, code) ?? commonFailure(code, platformShortName(provider));
  return text !== undefined ? { text } : { text: t`Something went wrong with this account.`, title: code };
}

export const channelFailureMessage = (provider: string, code: string, broker = false) => channelFailureText(provider, code, broker).text;

const knownAccess = ["observed", "missing_scopes", "missing_page_task", "recheck_required", "authorization_lost", "destination_unavailable"];

export const isKnownAccess = (code: string | undefined) => code !== undefined && knownAccess.includes(code);

export function accessLabel(code: string | undefined): string {
  switch (code) {
    case "observed":
      return t`Can post`;
    case "missing_scopes":
      return t`Missing permissions`;
    case "missing_page_task":
      return t`Your role on this Page can’t post`;
    case "recheck_required":
      return t`Checking access…`;
    case "authorization_lost":
      return t`Signed out`;
    case "destination_unavailable":
      return t`No longer available on the platform`;
    default:
      return t`Access unknown`;
  }
}

export function accessText(permission: string | undefined): ShownText {
  if (permission === "missing_page_task") return { text: pageRoleText() };
  const text = accessLabel(permission);
  return isKnownAccess(permission) || permission === undefined ? { text } : { text, title: permission };
}

const scopeLabel = (scope: string): string | undefined =>
  ({
    "user.info.basic": t`see your name and avatar`,
    "video.upload": t`upload videos`,
    "video.publish": t`publish videos`,
    "video.list": t`read your videos and their counts`,
    pages_show_list: t`see your Pages`,
    pages_read_engagement: t`read Page activity`,
    pages_manage_posts: t`post to your Pages`,
    read_insights: t`read Page insights`,
    business_management: t`see the businesses your Pages belong to`,
    public_profile: t`see your public profile`,
    "users.read": t`see your profile`,
    "tweet.read": t`read posts`,
    "tweet.write": t`post for you`,
    "offline.access": t`stay connected`,
    "media.write": t`upload media`,
    threads_basic: t`see your Threads profile`,
    threads_content_publish: t`publish to Threads`,
    "https://www.googleapis.com/auth/youtube.upload": t`upload videos`,
    "https://www.googleapis.com/auth/youtube.readonly": t`see your YouTube channel`,
  })[scope];

// Each plain label once, in order of first use; unknown scopes are summed up
// at the end.
export function scopeLabels(scopes: readonly string[]): string {
  const labels: string[] = [];
  let other = false;
  for (const scope of scopes) {
    const label = scopeLabel(scope);
    if (label === undefined) other = true;
    else if (!labels.includes(label)) labels.push(label);
  }
  if (other) labels.push(t`other permissions`);
  return labels.join(", ");
}

export function tiktokPrivateNote(destination: { provider: string; audit?: string }): string | undefined {
  if (destination.provider === "tiktok" && destination.audit !== "audited") return t`Posts stay private (“Only me”) until TikTok approves Pellora.`;
}

// How a platform takes one post format, as its summary lists it.
export interface FormatEntry {
  support?: string; // "yes", "no", or "as" when it goes as another format
  condition?: string;
  note?: string;
}

export function formatCondition(provider: string, entry: FormatEntry): string {
  const platform = platformShortName(provider);
  switch (entry.condition) {
    case "needs_photo":
      return t`Photo post — needs at least one photo`;
    case "video":
      return t`${platform} video`;
    case "as_tiktok_video":
      return t`Goes as a TikTok video`;
    case "videos_only":
      return t`Takes videos only`;
    case "youtube_short":
      return t`Short: vertical or square, up to 3:00`;
    case "youtube_video":
      return t`YouTube video`;
    case "text_link_or_photo":
      return t`Text, a link or one photo`;
    case "page_video":
      return t`Page video`;
    case "text_or_photos":
      return t`Text or photos`;
    case "video_post":
      return t`Video post`;
    case "as_video_post":
      return t`Goes as a video post`;
    default:
      return entry.note ?? "";
  }
}

// The short words after a format that goes as another one.
export function formatSuffix(entry: FormatEntry): string | undefined {
  if (entry.support !== "as") return undefined;
  if (entry.condition === "as_tiktok_video") return t`as TikTok video`;
  if (entry.condition === "as_video_post") return t`as video post`;
}

export const credentialStoreNoticeTitle = () => t`Couldn’t read this computer’s credential store.`;

// On Linux the tokens sit in the desktop's keyring (Secret Service).
export const credentialStoreNoticeText = () =>
  t`The system keyring is locked or Pellora was denied access. Unlock it or allow access, then retry. Your channels on Pellora are unchanged.`;

export function accountLine(connection: { provider: string; name?: string; broker?: boolean }, destination: { kind?: string } | undefined): string | undefined {
  const signIn = connection.name ?? "";
  const line = destination ? (destination.kind === "page" ? t`Page · via ${signIn}` : undefined) : connection.provider === "facebook" ? t`No Page chosen` : t`No account chosen`;
  return line && connection.broker ? t`${line} · through our connection partner` : line;
}
