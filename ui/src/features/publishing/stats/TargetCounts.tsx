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
import { countText, metricLabel, stateSentence, statsState } from "./stats-texts";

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

export function TargetCounts({ target, loaded, failed, retry }: { target: PublicationTarget; loaded: boolean; failed: boolean; retry: () => void }) {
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
  const shown = statsState(item, store.noteOf(target.id), "unknown");
  const updated = item.updatedAt ? relativeTime(item.updatedAt) : "";
  const retryText = shown.retryAt ? relativeTime(shown.retryAt) : t`later`;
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
      <p className="text-muted">{stateSentence(shown, item, updated, retryText)}</p>
    </div>
  );
}
