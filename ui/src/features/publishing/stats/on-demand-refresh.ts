// "Refresh" of counts on demand: the targets of platforms with counts whose
// issue isn't lasting, accounts usable here first, in groups of 10, stopped
// by a 429. Answers what to tell the person, if anything.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { channelErrorText } from "../../content/error-texts";
import { inGroups } from "./stats-refresher";
import { isStatPlatform, type RefreshResult, type StatsItem } from "./stats-records";

export interface RefreshOutcome {
  failure?: string;
  reload: boolean;
}

export async function refreshOnDemand(
  items: readonly StatsItem[],
  usableHere: (item: StatsItem) => boolean,
  refresh: (group: StatsItem[]) => Promise<RefreshResult[]>,
  note: (results: RefreshResult[]) => void,
  refused: (failure: unknown, group: StatsItem[]) => void = () => {},
): Promise<RefreshOutcome> {
  const wanted = items.filter((item) => isStatPlatform(item.provider) && !(item.issue && item.issue.at === null));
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
