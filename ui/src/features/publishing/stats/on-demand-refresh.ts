// "Refresh" of counts on demand: the targets of platforms with counts whose
// issue isn't lasting and whose account isn't waiting to be authorized on
// this computer, accounts usable here first, in groups of 10, stopped by a
// 429. Answers what to tell the person, if anything.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { channelErrorText } from "../../content/error-texts";
import { inGroups } from "./stats-refresher";
import { isStatPlatform, type RefreshResult, type StatsItem } from "./stats-records";
import type { LocalAuthorization } from "./stats-texts";

export interface RefreshOutcome {
  failure?: string;
  reload: boolean;
}

export async function refreshOnDemand(
  items: readonly StatsItem[],
  local: (item: StatsItem) => LocalAuthorization,
  refresh: (group: StatsItem[]) => Promise<RefreshResult[]>,
  note: (results: RefreshResult[]) => void,
  refused: (failure: unknown, group: StatsItem[]) => void = () => {},
): Promise<RefreshOutcome> {
  const waiting = (item: StatsItem) => local(item) === "here" || local(item) === "again";
  const wanted = items.filter((item) => isStatPlatform(item.provider) && !(item.issue && item.issue.at === null) && !waiting(item));
  const usableHere = (item: StatsItem) => local(item) === "ready";
  const ordered = [...wanted.filter(usableHere), ...wanted.filter((item) => !usableHere(item))];
  const groups = inGroups(ordered);
  let sent = 0;
  for (const group of groups) {
    try {
      note(await refresh(group));
      sent += 1;
    } catch (failure) {
      refused(failure, group);
      const retryAfter = failure instanceof ApiError ? Number((failure.body as { retryAfter?: unknown } | null)?.retryAfter) : NaN;
      const seconds = Math.ceil(retryAfter);
      const why =
        failure instanceof ApiError && failure.status === 429 && Number.isFinite(seconds)
          ? t`Please wait ${seconds} seconds before checking again.`
          : failure instanceof ApiError
            ? ""
            : channelErrorText(failure);
      return { failure: [t`Could not refresh all counts. Earlier counts are kept.`, why].filter(Boolean).join(" "), reload: true };
    }
  }
  return { reload: sent < groups.length };
}
