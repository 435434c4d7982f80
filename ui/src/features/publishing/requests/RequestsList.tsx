// A project's publication requests from agents, by state and in pages of
// 25, reloaded every 30 seconds while the window shows it.
import { useMemo, useState } from "react";
import { plural } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Button, FilterSelect, Notice } from "../../../kit";
import { CellLines, DataTable, TablePager, TableToolbar, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { useListLoad } from "../section/useListLoad";
import { RequestAccounts, RequestStateBadge } from "./RequestBadges";
import { usePublicationRequestsChanges } from "./request-changes";
import { RequesterText } from "./Requester";
import { publicationRequestErrorMessage, requestAccountLines, requestFilterOptions, requestRevisionText, requestScheduleLines } from "./request-texts";
import { readPublicationRequest, requestListPath, type PublicationRequest, type RequestFilter, type RequestPage } from "./request-records";

const EVERY_MS = 30_000;

export function RequestsList({ projectId, onOpen }: { projectId: string; onOpen: (request: PublicationRequest) => void }) {
  const { t } = useLingui();
  const changes = usePublicationRequestsChanges();
  const [filter, setFilter] = useState<RequestFilter>("awaiting_review");
  // The cursors of the pages before this one; the first page has none.
  const [cursors, setCursors] = useState<string[]>([]);
  const cursor = cursors[cursors.length - 1];
  const load = useListLoad<RequestPage, RequestPage>(requestListPath(filter, projectId, cursor), {
    everyMs: EVERY_MS,
    changes,
    read: (answer) => ({ items: Array.isArray(answer.items) ? answer.items.map(readPublicationRequest) : [], nextCursor: answer.nextCursor ?? null, awaiting: typeof answer.awaiting === "number" ? answer.awaiting : 0 }),
    errorText: publicationRequestErrorMessage,
  });
  const { value: page, error, loading, reload } = load;

  const choose = (value: RequestFilter) => {
    setFilter(value);
    setCursors([]);
    load.clear();
  };

  // Two-part values stand on two lines, so that the five columns hold their
  // words inside the sheet at its own width, in English and Vietnamese.
  const columns = useMemo<Column<PublicationRequest>[]>(
    () => [
      {
        id: "content",
        header: t`Content`,
        cell: (c) => {
          const r = c.row.original;
          return <CellLines lines={[r.content?.title ?? t`Deleted content`, requestRevisionText(r)]} strong wrap />;
        },
        meta: { kind: "title", fill: true, min: 170 },
      },
      {
        id: "accounts",
        header: t`Accounts`,
        cell: (c) => <RequestAccounts provider={c.row.original.provider} lines={requestAccountLines(c.row.original.destinations, c.row.original.provider)} />,
        meta: { width: 190, min: 110 },
      },
      { id: "time", header: t`Suggested time`, cell: (c) => <CellLines lines={requestScheduleLines(c.row.original)} wrap />, meta: { width: 130, min: 96 } },
      { id: "from", header: t`From`, cell: (c) => <RequesterText projectId={projectId} by={c.row.original.requestedBy} asLines />, meta: { width: 110, min: 80 } },
      { id: "status", header: t`Status`, cell: (c) => <RequestStateBadge state={c.row.original.state} />, meta: { kind: "badge", width: 182, min: 120 } },
    ],
    [t, projectId],
  );

  const rows = page?.items ?? [];
  const model = useDataTableModel("publishing.requests", columns, { data: rows, getRowId: (r) => r.id, onOpen, loading: loading && !page, skeletonRows: 5 });
  const awaiting = page?.awaiting ?? 0;
  const waitingView = filter === "awaiting_review";
  const empty = waitingView ? (
    t`Nothing waiting. When an agent runs pellora publish request, it appears here for your review.`
  ) : (
    <span className="flex flex-col items-start gap-2">
      {t`No requests in this view.`}
      <Button size="small" type="outlined" onClick={() => choose("awaiting_review")}>
        {t`Show requests waiting for review`}
      </Button>
    </span>
  );

  return (
    <div className="flex flex-col gap-3" data-requests-list={projectId}>
      {awaiting > 0 && (
        <Notice tone="warn" title={plural(awaiting, { one: "# request from your agent is waiting for your review", other: "# requests from your agent are waiting for your review" })}>
          {t`Nothing is sent until you review each post’s settings and approve. Requests expire after 7 days.`}
          {waitingView && rows.length > 0 && (
            <span className="mt-2 flex flex-wrap gap-2">
              {rows.slice(0, 5).map((r) => (
                <Button key={r.id} size="small" type="outlined" onClick={() => onOpen(r)}>
                  {r.content?.title ?? t`Deleted content`}
                </Button>
              ))}
            </span>
          )}
        </Notice>
      )}
      {error && !page && (
        <Notice tone="bad" action={<Button onClick={reload}>{t`Try again`}</Button>}>
          {t`Could not load requests. This is not an empty list. ${error}`}
        </Notice>
      )}
      {(page || !error) && (
        <DataTable
          model={model}
          label={t`Publication requests`}
          toolbar={
            <TableToolbar onRefresh={reload} busy={loading}>
              <FilterSelect
                label={t`Show`}
                value={filter}
                defaultValue="awaiting_review"
                options={requestFilterOptions()}
                onChange={(value) => choose((value ?? "awaiting_review") as RequestFilter)}
              />
            </TableToolbar>
          }
          state={{
            empty,
            ...(error && page ? { error, stale: t`Could not refresh requests. Showing what was last loaded. ${error}`, onRetry: reload } : {}),
          }}
          pager={
            <TablePager
              label={t`Request pages`}
              page={cursors.length + 1}
              hasPrev={cursors.length > 0}
              hasNext={Boolean(page?.nextCursor)}
              busy={loading}
              onPrev={() => setCursors((held) => held.slice(0, -1))}
              onNext={() => page?.nextCursor && setCursors((held) => [...held, page.nextCursor!])}
            />
          }
        />
      )}
    </div>
  );
}
