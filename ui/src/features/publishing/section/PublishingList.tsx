// The list of a project's publications: by filter, in pages of 25 with a
// stack of cursors, reloaded every 30 seconds while visible, on the
// jobs-changed signal and on Refresh. Where the list is narrower than its
// four columns need (the page beside a side sheet), each row keeps its
// content and status, with its accounts' platforms and its time under the
// title, instead of a table that scrolls sideways.
import { useMemo, useState } from "react";
import { FileText, Film, Image, Images } from "lucide-react";
import { plural } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Badge, Button, FilterSelect, Notice } from "../../../kit";
import { DataTable, PlatformTiles, TablePager, TableToolbar, TitleCell, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { publicationErrorMessage } from "../sheet/publication-errors";
import type { Publication } from "../sheet/publication-records";
import { groupLabel, targetStateLabel, tone } from "../sheet/publication-states";
import { useJobsChanges } from "./jobs-changed";
import { filterOptions, formatText, statusTitle, whenText, zoneName, type ListFilter } from "./publishing-texts";
import { useDueChecks } from "./useDueChecks";
import { useListLoad } from "./useListLoad";
import { useNarrowerThan } from "./useNarrowerThan";

const EVERY_MS = 30_000;

// The widths the four columns are drawn at, and what they need together
// with the table's border.
const FULL = { content: 180, when: 190, accounts: 260, status: 150 };
const FULL_WIDTH = Object.values(FULL).reduce((sum, width) => sum + width, 2);

interface Page {
  items: Publication[];
  nextCursor: string | null;
  attention: number;
}

export function PublishingList({ projectId, projectName, onOpen, empty, onAny, stoppedNotice }: {
  projectId: string;
  projectName: string;
  onOpen: (publication: Publication) => void;
  empty: React.ReactNode;
  onAny: (any: boolean) => void;
  stoppedNotice: (stopped: boolean) => React.ReactNode;
}) {
  const { t } = useLingui();
  const changes = useJobsChanges();
  const [filter, setFilter] = useState<ListFilter>("all");
  const [cursors, setCursors] = useState<string[]>([]);
  const cursor = cursors[cursors.length - 1];
  const query = new URLSearchParams({ filter, limit: "25", ...(cursor ? { cursor } : {}) });
  const load = useListLoad<Page, Page>(`/projects/${encodeURIComponent(projectId)}/publications?${query}`, {
    everyMs: EVERY_MS,
    changes,
    read: (answer) => {
      const items = Array.isArray(answer.items) ? answer.items : [];
      // A later page emptied by a change: back to the first.
      if (items.length === 0 && cursor) {
        setCursors([]);
        return null;
      }
      if (filter === "all" && !cursor) onAny(items.length > 0);
      return { items, nextCursor: answer.nextCursor ?? null, attention: typeof answer.attention === "number" ? answer.attention : 0 };
    },
    errorText: publicationErrorMessage,
  });
  const { value: page, error, loading, reload } = load;

  const due = useDueChecks(page?.items ?? null);
  const stopped = Boolean(due.stoppedBy);

  const choose = (value: ListFilter) => {
    setFilter(value);
    setCursors([]);
    load.clear();
  };

  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const compact = useNarrowerThan(root, FULL_WIDTH);
  const columns = useMemo<Column<Publication>[]>(() => {
    const status: Column<Publication> = {
      id: "status",
      header: t`Status`,
      cell: (c) => (
        <span title={statusTitle(c.row.original)}>
          <Badge tone={tone(c.row.original.summary)}>{groupLabel(c.row.original.summary)}</Badge>
        </span>
      ),
      meta: { kind: "badge", width: FULL.status, min: 110 },
    };
    if (compact)
      return [
        {
          id: "content",
          header: t`Content`,
          cell: (c) => <CompactContent publication={c.row.original} when={whenText(c.row.original, stopped)} />,
          meta: { kind: "title", fill: true, min: 160 },
        },
        status,
      ];
    return [
      {
        id: "content",
        header: t`Content`,
        cell: (c) => <TitleCell thumb={<FormatMark format={c.row.original.format} />} title={c.row.original.title} meta={formatText(c.row.original)} />,
        meta: { kind: "title", fill: true, min: FULL.content },
      },
      { id: "when", header: t`When`, cell: (c) => whenText(c.row.original, stopped), meta: { width: FULL.when, min: 120 } },
      {
        id: "accounts",
        header: t`Accounts`,
        cell: (c) => (
          <span className="flex flex-wrap gap-1.5">
            {c.row.original.targets.map((target) => (
              <span key={target.id} className="flex items-center gap-1 text-xs" title={targetStateLabel(target)}>
                <PlatformTile platform={target.provider} />
                <span className="truncate">{target.destinationName}</span>
                <span className="text-faint">· {targetStateLabel(target)}</span>
              </span>
            ))}
          </span>
        ),
        meta: { width: FULL.accounts, min: 120 },
      },
      status,
    ];
  }, [t, stopped, compact]);

  const rows = page?.items ?? [];
  const model = useDataTableModel("publishing.jobs", columns, { data: rows, getRowId: (r) => r.id, onOpen, loading: loading && !page, skeletonRows: 5 });
  const attention = page?.attention ?? 0;
  const count = rows.length;
  const zone = zoneName();
  const firstEmpty = filter === "all" && !cursor;

  return (
    <div ref={setRoot} className="flex flex-col gap-3" data-publishing-list={projectId} data-compact={compact || undefined}>
      {stoppedNotice(stopped)}
      {attention > 0 && filter !== "attention" && (
        <Notice
          tone="warn"
          title={plural(attention, { one: "# post needs your decision", other: "# posts need your decision" })}
          action={
            <Button size="small" type="outlined" onClick={() => choose("attention")}>
              {t`Show posts that need attention`}
            </Button>
          }
        >
          {t`Nothing is retried or sent again automatically when an outcome is unclear or something changed.`}
        </Notice>
      )}
      {error && !page && (
        <Notice tone="bad" action={<Button onClick={reload}>{t`Try again`}</Button>}>
          {t`Could not load publishing jobs. This is not an empty schedule. ${error}`}
        </Notice>
      )}
      {(page || !error) && (
        <DataTable
          model={model}
          label={t`Publications of ${projectName}`}
          toolbar={
            <TableToolbar count={plural(count, { one: "# post", other: "# posts" })} onRefresh={reload} busy={loading}>
              <FilterSelect label={t`Show`} value={filter} defaultValue="all" options={filterOptions()} onChange={(value) => choose((value ?? "all") as ListFilter)} />
            </TableToolbar>
          }
          state={{
            empty: firstEmpty ? empty : t`No posts in this view.`,
            ...(error && page ? { error, stale: t`Could not refresh. Showing the last list this computer loaded; times and states may be out of date. ${error}`, onRetry: reload } : {}),
          }}
          pager={
            <TablePager
              label={t`Publication pages`}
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
      <p className="text-xs text-faint">{t`Times in this computer’s time zone (${zone}). States past their time are checked with the platform while Pellora is open.`}</p>
    </div>
  );
}

// A row's content in a narrow list: its title, on a second line before it
// is cut, and under it the platforms of its accounts (named in their
// tooltips) with its time, below them where they leave it no room.
function CompactContent({ publication, when }: { publication: Publication; when: string }) {
  return (
    <span className="flex min-w-0 flex-col gap-1 py-2 leading-tight">
      <span className="flex min-w-0 items-start gap-2">
        <FormatMark format={publication.format} />
        <span className="line-clamp-2 font-medium break-words whitespace-normal" title={publication.title}>
          {publication.title}
        </span>
      </span>
      <span className="flex min-w-0 flex-wrap items-center gap-x-1.5 gap-y-0.5 text-xs whitespace-normal text-muted">
        <PlatformTiles platforms={publication.targets.map((target) => ({ platform: target.provider, title: `${target.destinationName ?? ""} · ${targetStateLabel(target)}` }))} />
        <span>{when}</span>
      </span>
    </span>
  );
}

// The post's kind at a glance, beside its title.
function FormatMark({ format }: { format: Publication["format"] }) {
  const Mark = format === "video" ? Film : format === "photo" ? Image : format === "photos" ? Images : FileText;
  return <Mark size={16} aria-hidden className="shrink-0 text-faint" />;
}
