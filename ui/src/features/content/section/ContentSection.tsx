// A project's posts: a board of publishing stages or the table of content
// records, filtered by search, status, labels (and in the table by stage and
// type), 25 per page. Opening a post opens its detail sheet; the post opened
// last reopens once after a restart.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { FileText, RefreshCw, X } from "lucide-react";
import { Badge, Button, EmptyState, FilterSelect, Input, Notice, Segmented, Skeleton } from "../../../kit";
import { DataTable, TablePager, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { useRequestContext } from "../../../app/RequestContext";
import { readPlace } from "../../../data/ui-state-keys";
import { relativeTime, shortDate } from "../../../i18n/formats";
import { PageHeader } from "../../workspace/page";
import { useProjectPanels } from "../../projects/panel-context";
import type { ProjectRecord } from "../../projects/records";
import { useMediaThumbnails } from "../../media/useMediaThumbnails";
import { usePublicationUploadsDone } from "../../media/publication-uploads";
import { CONTENT_TYPES, isContentType } from "../composer/composer-rules";
import { useContentWorkspace } from "./ContentWorkspace";
import { LabelFilter } from "./LabelFilter";
import { useBeginContent } from "../composer/ContentEditor";
import { openDetail } from "../sheets/ContentItemSheets";
import { contentErrorText } from "../error-texts";
import { labelList } from "../composer/labels";
import { itemStage, STAGES, type Placement, type Stage } from "../placements";
import { useProjectLabels } from "../composer/saved-labels";
import { stageHint, stageLabel, stageTone } from "./stage-names";
import { typeName } from "./type-names";
import { TypeMark } from "./TypeScreens";
import type { ContentListItem } from "../content-records";
import { usePlacements } from "../usePlacements";
import { useListPage } from "./useListPage";

type Status = "active" | "archived" | "all";
type View = "board" | "list";
interface Row {
  item: ContentListItem;
  stage: Stage;
  placement?: Placement;
}

const viewKey = (projectId: string) => `pellora.content-view.${projectId}`;
function readView(projectId: string | null): View {
  try {
    return projectId && localStorage.getItem(viewKey(projectId)) === "list" ? "list" : "board";
  } catch {
    return "board";
  }
}
function storeView(projectId: string, view: View) {
  try {
    localStorage.setItem(viewKey(projectId), view);
  } catch {
    // The choice then lasts only while the section is shown.
  }
}

// The last opened post reopens once per run of the interface.
let reopened = false;

export function ContentSection({ project }: { project?: ProjectRecord }) {
  const { t } = useLingui();
  const { session, draft: projectDraft } = useRequestContext();
  const content = useContentWorkspace();
  const panels = useProjectPanels();
  const begin = useBeginContent();
  const projectId = project?.id ?? null;
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [status, setStatus] = useState<Status>("active");
  const [stageTab, setStageTab] = useState<Stage | "all">("all");
  const [typeFilter, setTypeFilter] = useState<string>("all");
  const [view, setView] = useState<View>(() => readView(projectId));
  const [labels, setLabels] = useState<string[]>([]);
  const [tick, setTick] = useState(0);
  const uploadsDone = usePublicationUploadsDone(session.user.id);

  useEffect(() => {
    const timer = setTimeout(() => setQuery(search.trim()), 250);
    return () => clearTimeout(timer);
  }, [search]);
  const listQuery = new URLSearchParams({ status, search: query, limit: "25" });
  for (const label of labelList(labels)) listQuery.append("label", label);
  const list = useListPage<ContentListItem>({
    path: projectId ? `/projects/${encodeURIComponent(projectId)}/content` : null,
    query: listQuery.toString(),
    restart: content.refresh,
    reload: [content.labelsRefresh, tick, uploadsDone],
    errorText: contentErrorText,
  });
  const { loading, loaded, error } = list;

  const placements = usePlacements(projectId, content.refresh + tick);
  const rows: Row[] = useMemo(
    () =>
      list.items.map((item) => {
        const placement = placements.placements.get(item.id);
        return { item, placement, stage: itemStage(placement, item.reviewRecorded) };
      }),
    [list.items, placements.placements],
  );
  const typed = isContentType(typeFilter) ? rows.filter((row) => row.item.contentType === typeFilter) : rows;
  const listed = stageTab === "all" ? typed : typed.filter((row) => row.stage === stageTab);
  const thumbnails = useMediaThumbnails(useMemo(() => rows.map((row) => row.item.thumbMediaId).filter((id): id is string => Boolean(id)), [rows]));
  const projectLabels = useProjectLabels(projectId, status);

  // Once per run: the post opened last, in this project, opens again.
  const userId = session.user.id;
  const reopenedHere = useRef(false);
  useEffect(() => {
    if (reopened || reopenedHere.current || !project || loading || !placements.loaded) return;
    reopened = true;
    reopenedHere.current = true;
    const place = readPlace(userId);
    if (place?.projectId !== project.id || !place.postId) return;
    openDetail(panels.openPanel, project, place.postId, itemStage(placements.placements.get(place.postId), false), placements.placements.get(place.postId), place.publish === true);
  }, [project, loading, placements, userId, panels.openPanel]);

  const archived = Boolean(project?.archived);
  const canAdd = Boolean(project) && !archived && content.draft === null && projectDraft === null;
  const addContent = () => project && begin({ projectId: project.id });
  const firstUse = list.empty && query === "" && status === "active" && labels.length === 0;
  const counted = view === "list" ? listed.length : rows.length;
  const open = (row: Row) => project && openDetail(panels.openPanel, project, row.item.id, row.stage, row.placement);
  const clearAll = () => {
    setSearch("");
    setQuery("");
    setStatus("active");
    setStageTab("all");
    setTypeFilter("all");
    setLabels([]);
  };

  const addButton = (
    <Button disabled={!canAdd} onClick={addContent}>
      <Trans>Add content</Trans>
    </Button>
  );
  const labelCount = labels.length;
  const filteredType = isContentType(typeFilter) ? typeName(typeFilter) : "";

  const pager = <TablePager label={t`Content pages`} {...list.pager} busy={loading || Boolean(error)} />;
  let body;
  if (firstUse)
    body = (
      <EmptyState
        title={t`No content yet`}
        text={t`Add a video, image or caption you already made. You’ll pick destinations and review each one before anything is sent.`}
        action={addButton}
      />
    );
  else if (list.empty)
    body =
      labels.length > 0 ? (
        <EmptyState
          title={labels.length === 1 ? t`No content carries this label` : t`No content carries all these labels`}
          text={t`Remove a label from the filter, search less or change the status.`}
          action={
            <Button type="outlined" onClick={() => setLabels([])}>
              <Trans>Clear labels</Trans>
            </Button>
          }
        />
      ) : (
        <EmptyState title={query ? t`No titles start with this search` : t`No content in this view`} text={t`Try a shorter search or change the status.`} />
      );
  else if (view === "board") body = <Board rows={rows} loading={loading && !loaded} thumbnails={thumbnails} onOpen={open} />;
  else
    body = (
      <ContentTable
        rows={listed}
        loading={loading && !loaded}
        thumbnails={thumbnails}
        onOpen={open}
        empty={
          rows.length > 0 && listed.length === 0 ? (
            <div className="flex flex-col items-start gap-2">
              <span>
                {filteredType
                  ? list.pager.hasPrev || list.pager.hasNext
                    ? t`No posts of type ${filteredType} on this page. The type filter only looks at the posts loaded here.`
                    : t`No posts of type ${filteredType} here.`
                  : t`No content in this stage on this page.`}
              </span>
              <Button size="small" type="outlined" onClick={clearAll}>
                <Trans>Clear filters</Trans>
              </Button>
            </div>
          ) : undefined
        }
        pager={pager}
      />
    );

  return (
    <div className="flex flex-col gap-5">
      <PageHeader
        crumbs={[project?.name ?? t`Choose a project`, t`Content`]}
        title={t`Content`}
        titleId="content-heading"
        description={t`Each post moves left to right: draft it, publish it to your channels, then see it published.`}
        actions={
          <>
            <Segmented<View>
              aria-label={t`View`}
              value={view}
              onChange={(next) => {
                setView(next);
                if (projectId) storeView(projectId, next);
              }}
              options={[
                { value: "board", label: t`Board` },
                { value: "list", label: t`List` },
              ]}
            />
            {!firstUse && addButton}
          </>
        }
      />
      {archived && <Notice tone="warn">{t`This project is archived. Posts stay readable; restore the project to edit or publish them.`}</Notice>}
      {placements.failed && <Notice tone="warn">{t`Publishing state could not be loaded, so posts are shown as drafts or checked only.`}</Notice>}
      {!firstUse && (
        <div className="flex flex-wrap items-end gap-3">
          <span className="text-sm text-muted">{t`${counted} on this page`}</span>
          <Button type="outlined" icon={<RefreshCw size={14} aria-hidden />} aria-label={t`Refresh`} onClick={() => setTick((n) => n + 1)} />
          <Input label={t`Search titles`} value={search} maxLength={120} onChange={(event) => setSearch(event.target.value)} fullWidth={false} />
          <FilterSelect
            label={t`Status`}
            defaultValue="active"
            value={status}
            onChange={(value) => setStatus((value as Status | undefined) ?? "active")}
            options={[
              { value: "active", label: t`Active` },
              { value: "archived", label: t`Archived` },
              { value: "all", label: t`All` },
            ]}
          />
          <LabelFilter labels={labels} project={projectLabels} onChange={setLabels} />
          {view === "list" && (
            <FilterSelect
              label={t`Type`}
              defaultValue="all"
              value={typeFilter}
              onChange={(value) => setTypeFilter(typeof value === "string" ? value : "all")}
              options={[{ value: "all", label: t`Any` }, ...CONTENT_TYPES.map((type) => ({ value: type, label: typeName(type) }))]}
            />
          )}
        </div>
      )}
      {labels.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>{labelCount === 1 ? t`Content with this label:` : t`Content with all these labels:`}</span>
          <ul aria-label={t`Label filter`} className="m-0 flex list-none gap-1.5 p-0">
            {labels.map((label) => (
              <li key={label} className="flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-xs">
                {label}
                <button type="button" aria-label={t`Stop filtering by ${label}`} onClick={() => setLabels((held) => held.filter((l) => l !== label))}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
          <Button size="small" type="text" onClick={() => setLabels([])}>
            <Trans>Clear labels</Trans>
          </Button>
        </div>
      )}
      {view === "list" && !firstUse && (
        <Segmented<Stage | "all">
          aria-label={t`Filter by stage`}
          value={stageTab}
          onChange={setStageTab}
          options={[
            { value: "all", label: `${t`All`} ${typed.length}` },
            ...STAGES.map((stage) => ({ value: stage, label: `${stage === "draft" ? t`Drafts` : stageLabel(stage)} ${typed.filter((r) => r.stage === stage).length}` })),
          ]}
        />
      )}
      {error && (
        <Notice
          tone="bad"
          title={t`Could not load content`}
          action={
            <Button size="small" type="outlined" onClick={() => setTick((n) => n + 1)}>
              <Trans>Retry content</Trans>
            </Button>
          }
        >
          {error} {t`Existing rows are not a successful refresh.`}
        </Notice>
      )}
      {body}
      {view === "board" && projectId && rows.length > 0 && (list.pager.hasPrev || list.pager.hasNext) && pager}
    </div>
  );
}

type Thumbs = ReturnType<typeof useMediaThumbnails>;

function Thumb({ item, thumbnails }: { item: ContentListItem; thumbnails: Thumbs }) {
  const thumb = item.thumbMediaId ? thumbnails.get(item.thumbMediaId) : undefined;
  if (thumb) return <img src={thumb.url} alt="" className="h-10 w-10 rounded object-cover" />;
  if (item.thumbMediaId) return <span className="h-10 w-10 rounded bg-side" aria-hidden />;
  return <FileText size={18} aria-hidden className="text-faint" />;
}

function LabelPills({ labels, most }: { labels: string[]; most: number }) {
  const rest = labels.slice(most);
  const more = rest.length;
  const { t } = useLingui();
  return (
    <span className="flex flex-wrap gap-1">
      {labels.slice(0, most).map((label) => (
        <span key={label} title={label} className="max-w-[120px] truncate rounded-full border border-border px-1.5 text-xs">
          {label}
        </span>
      ))}
      {more > 0 && (
        <span title={rest.join(", ")} aria-label={more === 1 ? t`${more} more label` : t`${more} more labels`} className="rounded-full border border-border px-1.5 text-xs">
          {`+${more}`}
        </span>
      )}
    </span>
  );
}

function Board({ rows, loading, thumbnails, onOpen }: { rows: Row[]; loading: boolean; thumbnails: Thumbs; onOpen: (row: Row) => void }) {
  const { t } = useLingui();
  const stages = STAGES.filter((stage) => stage !== "scheduled" || rows.some((row) => row.stage === "scheduled"));
  return (
    <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${stages.length}, minmax(200px, 1fr))` }}>
      {stages.map((stage) => {
        const cards = rows.filter((row) => row.stage === stage);
        const label = stageLabel(stage);
        return (
          <section key={stage} aria-label={label} className="flex flex-col gap-2 rounded-xl bg-side p-3">
            <h3 className="m-0 flex items-center gap-2 text-sm font-semibold">
              {label}
              <Badge tone={stageTone(stage)}>{cards.length}</Badge>
            </h3>
            {loading ? (
              [0, 1].map((i) => <Skeleton key={i} className="h-20" />)
            ) : cards.length === 0 ? (
              <p className="m-0 text-xs text-muted">{stageHint(stage)}</p>
            ) : (
              cards.map((row) => {
                const title = row.item.internalTitle;
                return (
                  <button
                    key={row.item.id}
                    type="button"
                    aria-label={t`Open ${title}`}
                    onClick={() => onOpen(row)}
                    className="flex flex-col gap-1.5 rounded-lg border border-border bg-surface p-3 text-left hover:bg-hover"
                  >
                    <span className="flex items-center gap-2">
                      <Thumb item={row.item} thumbnails={thumbnails} />
                      <span className="truncate font-medium">{title}</span>
                    </span>
                    {isContentType(row.item.contentType) && (
                      <span className="flex items-center gap-1 text-xs text-muted">
                        <TypeMark type={row.item.contentType} />
                        {typeName(row.item.contentType)}
                      </span>
                    )}
                    <LabelPills labels={row.item.labels} most={3} />
                    {row.placement?.failed && <Badge tone="bad">{t`Needs attention`}</Badge>}
                    <span className="text-xs text-muted" title={row.placement?.whenFull || shortDate(row.item.updatedAt, { dateStyle: "medium", timeStyle: "short" })}>
                      {row.placement?.when || relativeTime(row.item.updatedAt)}
                    </span>
                  </button>
                );
              })
            )}
          </section>
        );
      })}
    </div>
  );
}

function ContentTable({ rows, loading, thumbnails, onOpen, empty, pager }: { rows: Row[]; loading: boolean; thumbnails: Thumbs; onOpen: (row: Row) => void; empty?: ReactNode; pager: ReactNode }) {
  const { t } = useLingui();
  const columns = useMemo<Column<Row>[]>(
    () => [
      {
        id: "content",
        header: t`Content`,
        cell: (c) => (
          <span className="flex items-center gap-2">
            <Thumb item={c.row.original.item} thumbnails={thumbnails} />
            <span className="truncate">{c.row.original.item.internalTitle}</span>
            {c.row.original.item.archivedAt && <Badge>{t`Archived`}</Badge>}
          </span>
        ),
        meta: { fill: true, min: 240 },
      },
      {
        id: "labels",
        header: t`Labels`,
        cell: (c) => (c.row.original.item.labels.length > 0 ? <LabelPills labels={c.row.original.item.labels} most={2} /> : <span className="text-muted">{t`No labels`}</span>),
        meta: { width: 160, min: 96 },
      },
      {
        id: "type",
        header: t`Type`,
        cell: (c) => {
          const type = c.row.original.item.contentType;
          return isContentType(type) ? (
            <span className="flex items-center gap-1">
              <TypeMark type={type} />
              {typeName(type)}
            </span>
          ) : (
            <span className="text-muted">{t`No type`}</span>
          );
        },
        meta: { width: 112, min: 88 },
      },
      { id: "stage", header: t`Stage`, cell: (c) => <Badge tone={stageTone(c.row.original.stage)}>{stageLabel(c.row.original.stage)}</Badge>, meta: { width: 128, min: 104 } },
      {
        id: "channels",
        header: t`Channels`,
        cell: (c) => {
          const destinations = c.row.original.placement?.destinations ?? [];
          return destinations.length > 0 ? destinations.join(", ") : <span className="text-muted">{t`No channels`}</span>;
        },
        meta: { width: 112, min: 72 },
      },
      {
        id: "updated",
        header: t`Updated`,
        cell: (c) => {
          const row = c.row.original;
          return <span title={row.placement?.whenFull}>{row.placement?.when || shortDate(row.item.updatedAt, { dateStyle: "medium" })}</span>;
        },
        meta: { width: 120, min: 96 },
      },
    ],
    [t, thumbnails],
  );
  const model = useDataTableModel("content.list", columns, { data: rows, getRowId: (row) => row.item.id, onOpen, loading });
  return <DataTable model={model} label={t`Content records`} state={{ loadingLabel: t`Loading content…`, empty }} pager={pager} />;
}

