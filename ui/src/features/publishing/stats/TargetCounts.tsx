// A published account's counts in the publication sheet, as its platform
// last reported them, with a line that says how fresh they are.
import { useEffect, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { relativeTime } from "../../../i18n/formats";
import type { PublicationTarget } from "../sheet/publication-records";
import { isStatPlatform, STAT_METRICS, type StatsItem } from "./stats-records";
import { useStatsStore } from "./stats-store";
import type { StatsAccounts } from "./useStatsAccounts";
import type { DestinationItem } from "../../channels/section/channel-list";
import { useBeginChannelConnect, useOpenAuthorizePanel } from "../../channels/ChannelPanels";
import { countText, metricLabel, postIdsOf, stateSentence, statsState } from "./stats-texts";

const EVERY_MS = 60_000;

// The publication's counts, loaded while it has published posts of platforms
// with counts, and again every minute.
export function usePublicationStats(publicationId: string, wanted: boolean): { loaded: boolean; failed: boolean; retry: () => void } {
  const { request, paused, session } = useRequestContext();
  const store = useStatsStore(session.user.id);
  const [state, setState] = useState({ loaded: false, failed: false });
  const [again, setAgain] = useState(0);
  useEffect(() => {
    if (!wanted || paused) return;
    const controller = new AbortController();
    const load = () => {
      const order = store.nextRead();
      request<{ items: StatsItem[] }>(`/publications/${encodeURIComponent(publicationId)}/stats`, { signal: controller.signal }).then(
        (answer) => {
          store.merge(Array.isArray(answer.items) ? answer.items : [], order);
          setState({ loaded: true, failed: false });
        },
        () => !controller.signal.aborted && setState((held) => ({ ...held, failed: true })),
      );
    };
    load();
    const timer = setInterval(load, EVERY_MS);
    return () => {
      controller.abort();
      clearInterval(timer);
    };
  }, [publicationId, wanted, paused, again, request, store]);
  return { ...state, retry: () => setAgain((n) => n + 1) };
}

export function TargetCounts({ target, loaded, failed, retry, accounts, panelId }: {
  target: PublicationTarget;
  loaded: boolean;
  failed: boolean;
  retry: () => void;
  accounts: StatsAccounts;
  panelId?: string;
}) {
  const { t } = useLingui();
  const { session } = useRequestContext();
  const store = useStatsStore(session.user.id);
  const item = store.item(target.id);
  if (!isStatPlatform(target.provider)) {
    const item0: StatsItem = { targetId: target.id, jobId: "", projectId: "", title: "", provider: target.provider, destinationId: target.destinationId, connectionId: "", counts: {}, freshness: "not_supported" };
    return <p className="text-sm text-muted">{stateSentence({ state: "not_supported" }, item0, "", "")}</p>;
  }
  if (failed && !item)
    return (
      <p className="flex items-center gap-2 text-sm text-bad">
        {t`Could not load counts. The post itself is unaffected.`}
        <Button size="small" type="outlined" onClick={retry}>
          {t`Retry`}
        </Button>
      </p>
    );
  if (!item) return loaded ? null : <Skeleton />;
  const shown = statsState(item, store.noteOf(target.id), accounts.local(item));
  const updated = item.updatedAt ? relativeTime(item.updatedAt) : "";
  const retryText = shown.retryAt ? relativeTime(shown.retryAt) : t`later`;
  const sentence = stateSentence(shown, item, updated, retryText, postIdsOf(target));
  // The fresh and stale lines carry the time already; the others say it after.
  const when = updated && shown.state !== "current" && shown.state !== "stale" ? t`Updated ${updated}` : "";
  return (
    <div className="flex flex-col gap-1 text-sm" data-counts={target.id}>
      <dl className="flex flex-wrap gap-x-5 gap-y-1">
        {STAT_METRICS[target.provider].map((metric) => (
          <div key={metric} className="flex flex-col">
            <dt className="text-xs text-faint">{metricLabel(metric)}</dt>
            <dd className="font-semibold text-text">{countText(item.counts?.[metric])}</dd>
          </div>
        ))}
      </dl>
      <p className="flex flex-wrap items-center gap-2 text-muted">
        <span>{[sentence, when].filter(Boolean).join(" · ")}</span>
        <CountsFix state={shown.state} account={accounts.account(item)} panelId={panelId} />
      </p>
    </div>
  );
}

// The fix that goes with a state: authorize an account this computer lacks,
// or connect again one that can't read counts or was disconnected.
function CountsFix({ state, account, panelId }: { state: string; account: DestinationItem | undefined; panelId?: string }) {
  const { t } = useLingui();
  const openAuthorize = useOpenAuthorizePanel();
  const { begin } = useBeginChannelConnect();
  if (!account) return null;
  const { connection, destination } = account;
  if (state === "not_here")
    return (
      <Button size="small" type="outlined" onClick={() => openAuthorize(connection, destination.provider === "facebook" ? destination : null, panelId)}>
        {t`Authorize on this computer`}
      </Button>
    );
  if (state !== "permission_missing" && state !== "disconnected") return null;
  // A partner that retired its sign-in can't be reconnected: a new connection replaces it.
  const retired = connection.failure === "broker_retired";
  return (
    <Button size="small" type="outlined" onClick={() => begin(null, retired ? null : connection, panelId, null, connection.provider)}>
      {retired ? t`Connect again` : t`Reconnect`}
    </Button>
  );
}
