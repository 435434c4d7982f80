// How counts and their freshness read: numbers below 100,000 in full, larger
// ones compact with one decimal; the state a target's counts are in, as a
// short word for the table and a sentence for the publication sheet.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { formatLocale } from "../../../i18n/i18n";
import { providerName } from "../sheet/publication-states";
import type { StatsItem } from "./stats-records";

export function countText(value: number | null | undefined, locale: string = formatLocale()): string {
  if (value === null || value === undefined) return t`Not available`;
  if (Math.abs(value) < 100_000) return new Intl.NumberFormat(locale).format(value);
  return new Intl.NumberFormat(locale, { notation: "compact", maximumFractionDigits: 1 }).format(value);
}

export const metricLabel = (metric: string): string =>
  ({ views: t`Views`, likes: t`Likes`, reactions: t`Reactions`, comments: t`Comments`, shares: t`Shares` })[metric] ?? metric;

// "ready" when this computer holds the account's tokens, "here"/"again" when
// it must be authorized here; from the local channel check.
export type LocalAuthorization = "ready" | "here" | "again" | "unknown";

const NOT_HERE_ISSUES = new Set(["rate_limited", "temporary_failure", "post_not_found"]);

export interface ShownState {
  state: string;
  retryAt?: number;
}

export function statsState(item: StatsItem, note: string | undefined, local: LocalAuthorization, now: number = Date.now()): ShownState {
  const issue = item.issue?.code;
  const unauthorized = local === "here" || local === "again" || (local === "ready" && note === "authorize_on_this_computer");
  if ((!issue || NOT_HERE_ISSUES.has(issue)) && unauthorized) return { state: "not_here" };
  if (issue) {
    const retry = item.issue?.retryAt ? Date.parse(item.issue.retryAt) : NaN;
    return Number.isFinite(retry) && retry > now ? { state: issue, retryAt: retry } : { state: issue };
  }
  if (note === "rate_limited") return { state: "rate_limited" };
  if (note === "temporary_failure" || note === "token_expiring") return { state: "temporary_failure" };
  return { state: item.freshness };
}

export function shortStateLabel(state: string): string {
  switch (state) {
    case "never":
      return t`Not fetched yet`;
    case "stale":
      return t`Out of date`;
    case "not_enabled":
      return t`Not available yet`;
    case "not_supported":
    case "no_post":
      return t`Not available`;
    case "account_erased":
      return t`Data deleted`;
    case "permission_missing":
      return t`Permission missing`;
    case "disconnected":
      return t`Disconnected`;
    case "not_here":
      return t`Not on this computer`;
    case "post_not_found":
      return t`Post not found`;
    case "rate_limited":
      return t`Rate limited`;
    case "temporary_failure":
      return t`Couldn’t update`;
    default:
      return "";
  }
}

// Which post ids a published target has, for a post without counts: several
// (whose counts nobody adds up), one the platform hasn't confirmed, or none.
export type PostIds = "several" | "unconfirmed" | "none";

export function postIdsOf(target: { publishId?: string | null; publicPostIds?: readonly string[] | null }): PostIds {
  const shown = target.publicPostIds?.length ?? 0;
  if (shown > 1) return "several";
  return shown === 0 && target.publishId ? "unconfirmed" : "none";
}

// The sentence under a published target's counts; `updated` and `retry` are formatted times.
export function stateSentence(shown: ShownState, item: StatsItem, updated: string, retry: string, ids: PostIds = "none"): string {
  const platform = providerName(item.provider);
  const hasCounts = Object.values(item.counts ?? {}).some((value) => value !== null);
  switch (shown.state) {
    case "current":
      return t`Updated ${updated}`;
    case "stale":
      return t`Out of date. Updated ${updated}.`;
    case "never":
      return t`Counts haven’t been fetched yet. Use Refresh to get them.`;
    case "not_enabled":
      return t`${platform} stats are not available yet.`;
    case "not_supported":
      return t`Pellora doesn’t show stats for ${platform}.`;
    case "no_post":
      if (ids === "several") return t`${platform} published this as several posts, and Pellora doesn’t add up their counts.`;
      if (ids === "unconfirmed") return t`${platform} hasn’t confirmed this post’s ID, so there are no counts to show.`;
      return t`${platform} gave no post ID for this post, so there are no counts to show.`;
    case "account_erased":
      return t`Not available. This account’s data was deleted.`;
    case "permission_missing":
      return t`This connection can’t read counts. Reconnect ${platform} to allow it; publishing still works.`;
    case "disconnected":
      return t`This account is disconnected. Reconnect it to update these counts.`;
    case "not_here":
      return t`This account isn’t authorized on this computer. Authorize it to update these counts.`;
    case "post_not_found":
      return hasCounts ? t`${platform} no longer finds this post. These are its last counts.` : t`${platform} no longer finds this post.`;
    case "rate_limited":
      return t`${platform} is limiting requests. Try again ${retry}.`;
    case "temporary_failure":
      return t`${platform} didn’t answer. Try again ${retry}.`;
    default:
      return "";
  }
}
