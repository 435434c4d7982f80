// The Performance view: published posts with what each platform last
// reported, filtered by project and account, in pages of 25. Filters and
// page survive leaving the view and coming back to it for the same project.
import { useMemo, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, FilterSelect, Notice } from "../../../kit";
import { DataTable, TablePager, TableToolbar, TitleCell, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { errorCode } from "../../content/error-texts";
import { useRequestContext } from "../../../app/RequestContext";
import { listTime, relativeTime } from "../../../i18n/formats";
import { publicationErrorMessage } from "../sheet/publication-errors";
import { useJobsChanges } from "../section/jobs-changed";
import { useListLoad } from "../section/useListLoad";
import { refreshOnDemand } from "./on-demand-refresh";
import type { StatsItem, StatsPage } from "./stats-records";
import { useStatsStore } from "./stats-store";
import { postStatsRefresh } from "./stats-local";
import { useStatsAccounts } from "./useStatsAccounts";
import { providerName } from "../sheet/publication-states";
import { countText, shortStateLabel, statsState } from "./stats-texts";

interface Filters {
  project: string; // a project id, or "all"
  destination: string; // a destination id, or "all"
  cursors: string[];
}

// Kept for the life of the page, per project.
const kept = new Map<string, Filters>();

export function PerformanceView({ projectId, onOpen, openList }: { projectId: string; onOpen: (item: StatsItem) => void; openList: () => void }) {
  const { t } = useLingui();
  const { request, session, records } = useRequestContext();
  const store = useStatsStore(session.user.id);
  const changes = useJobsChanges();
  const [filters, setFiltersState] = useState<Filters>(() => kept.get(projectId) ?? { project: projectId, destination: "all", cursors: [] });
  const setFilters = (next: Filters) => {
    kept.set(projectId, next);
    setFiltersState(next);
  };
  const [refreshing, setRefreshing] = useState(false);
  const [refreshFailure, setRefreshFailure] = useState("");
  const cursor = filters.cursors[filters.cursors.length - 1];

  const accounts = useStatsAccounts(filters.project === "all" ? null : filters.project);

  const query = new URLSearchParams({ limit: "25" });
  if (filters.project !== "all") query.set("projectId", filters.project);
  if (filters.destination !== "all") query.set("destinationId", filters.destination);
  if (cursor) query.set("cursor", cursor);
  // A page that is gone (emptied, or its cursor no longer known) returns to the first.
  const firstPage = () => setFilters({ ...filters, cursors: [] });
  const { value: page, error, loading, reload } = useListLoad<StatsPage, StatsPage>(`/publication-stats?${query}`, {
    changes,
    begin: store.nextRead,
    read: (answer, order) => {
      const items = Array.isArray(answer.items) ? answer.items : [];
      if (items.length === 0 && cursor) {
        firstPage();
        return null;
      }
      store.merge(items, order);
      return { items, nextCursor: answer.nextCursor ?? null };
    },
    errorText: (failure) => {
      if (errorCode(failure) !== "invalid_cursor") return publicationErrorMessage(failure);
      firstPage();
      return null;
    },
  });

  const refresh = async () => {
    if (!page) return;
    setRefreshing(true);
    setRefreshFailure("");
    const outcome = await refreshOnDemand(page.items, accounts.local, (group) => postStatsRefresh(request, group), (results) => store.note(results), store.refuseAfter);
    setRefreshFailure(outcome.failure ?? "");
    setRefreshing(false);
    reload();
  };

  const columns = useMemo<Column<StatsItem>[]>(() => {
    const count = (metric: string) => (c: { row: { original: StatsItem } }) => {
      const value = c.row.original.counts?.[metric];
      return metric in (c.row.original.counts ?? {}) ? countText(value) : "";
    };
    return [
      { id: "post", header: t`Post`, cell: (c) => <TitleCell title={c.row.original.title} />, meta: { kind: "title", fill: true, min: 160 } },
      {
        id: "account",
        header: t`Account`,
        cell: (c) => (
          <span className="flex items-center gap-1.5">
            <PlatformTile platform={c.row.original.provider} />
            <span className="truncate">{c.row.original.destinationName}</span>
          </span>
        ),
        meta: { width: 170, min: 110 },
      },
      {
        id: "updated",
        header: t`Updated`,
        cell: (c) => {
          const item = store.item(c.row.original.targetId) ?? c.row.original;
          const shown = statsState(item, store.noteOf(item.targetId), accounts.local(item));
          return [item.updatedAt ? relativeTime(item.updatedAt) : "", shortStateLabel(shown.state)].filter(Boolean).join(" · ");
        },
        meta: { width: 170, min: 110 },
      },
      ...(["views", "likes", "reactions", "comments", "shares"] as const).map((metric) => ({
        id: metric,
        header: { views: t`Views`, likes: t`Likes`, reactions: t`Reactions`, comments: t`Comments`, shares: t`Shares` }[metric],
        cell: count(metric),
        meta: { width: 90, min: 70 },
      })),
      { id: "published", header: t`Published`, cell: (c) => (c.row.original.publishedAt ? listTime(c.row.original.publishedAt) : ""), meta: { width: 120, min: 90 } },
    ];
  }, [t, store, accounts]);

  const rows = page?.items ?? [];
  const model = useDataTableModel("publishing.performance", columns, { data: rows, getRowId: (r) => r.targetId, onOpen, loading: loading && !page, skeletonRows: 5 });
  const filtered = filters.project !== projectId || filters.destination !== "all";
  const projectOptions = [
    { value: projectId, label: t`This project` },
    ...[...records.values()].filter((r) => r.id !== projectId && typeof r.name === "string").map((r) => ({ value: r.id, label: String(r.name) })),
    { value: "all", label: t`All projects` },
  ];
  const accountOptions = [{ value: "all", label: t`All channels` }, ...accounts.offered.map((row) => ({ value: row.destination.id, label: `${providerName(row.destination.provider)} · ${row.destination.name ?? ""}` }))];

  return (
    <div className="flex flex-col gap-3" data-performance={projectId}>
      {refreshFailure && <Notice tone="bad">{refreshFailure}</Notice>}
      {error && !page && (
        <Notice tone="bad" action={<Button onClick={reload}>{t`Try again`}</Button>}>
          {error}
        </Notice>
      )}
      {(page || !error) && (
        <DataTable
          model={model}
          label={t`Performance`}
          toolbar={
            <TableToolbar onRefresh={refresh} busy={refreshing || loading}>
              <FilterSelect label={t`Project`} value={filters.project} defaultValue={projectId} options={projectOptions} onChange={(value) => setFilters({ ...filters, project: String(value ?? projectId), destination: "all", cursors: [] })} />
              <FilterSelect label={t`Channel`} value={filters.destination} defaultValue="all" options={accountOptions} onChange={(value) => setFilters({ ...filters, destination: String(value ?? "all"), cursors: [] })} />
            </TableToolbar>
          }
          state={{
            empty: filtered ? (
              t`No published posts match these filters.`
            ) : (
              <span className="flex flex-col items-start gap-2">
                <span className="font-semibold">{t`No published posts yet`}</span>
                {t`Posts published to TikTok, YouTube or Facebook appear here.`}
                <Button size="small" type="outlined" onClick={openList}>
                  {t`Open list`}
                </Button>
              </span>
            ),
            ...(error && page ? { error, stale: error, onRetry: reload } : {}),
          }}
          pager={
            <TablePager
              label={t`Performance pages`}
              page={filters.cursors.length + 1}
              hasPrev={filters.cursors.length > 0}
              hasNext={Boolean(page?.nextCursor)}
              busy={loading}
              onPrev={() => setFilters({ ...filters, cursors: filters.cursors.slice(0, -1) })}
              onNext={() => page?.nextCursor && setFilters({ ...filters, cursors: [...filters.cursors, page.nextCursor] })}
            />
          }
        />
      )}
      <details className="text-sm text-muted">
        <summary className="cursor-pointer text-text">{t`About these counts`}</summary>
        <p>{t`Each platform counts in its own way. “—” means there is no number, not zero. Facebook views count each play or display. Pellora adds nothing up.`}</p>
      </details>
    </div>
  );
}
