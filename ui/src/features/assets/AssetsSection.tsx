// The project's Assets: the images and videos kept to reuse across posts,
// as cards with thumbnails, filtered by name, kind and status, page by page.
import { useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Film, Image as ImageIcon, RefreshCw } from "lucide-react";
import { Badge, Button, EmptyState, FilterSelect, Input, Notice, Segmented, Skeleton } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { PageHeader } from "../workspace/page";
import { useProjectPanels } from "../projects/panel-context";
import type { ProjectRecord } from "../projects/records";
import { mediaErrorText } from "../content/error-texts";
import { useListPage } from "../content/section/useListPage";
import { mediaFormatSummary } from "../media/media-format";
import { durationBadge, type Thumbnail } from "../media/thumbnails";
import { uploadStateLabel, uploadStateTone } from "../media/upload-labels";
import { useMediaThumbnails } from "../media/useMediaThumbnails";
import { useAssetWorkspace } from "./AssetWorkspace";
import { AssetSheet, UnlistedMediaSheet } from "./AssetSheets";
import { useAssetImportController } from "./AssetImport";
import type { AssetRecord } from "./asset-calls";

type Kind = "all" | "image" | "video";
type Status = "active" | "archived" | "all";

export function AssetsSection({ project }: { project?: ProjectRecord }) {
  const { t } = useLingui();
  const { refresh: contextRefresh } = useRequestContext();
  const workspace = useAssetWorkspace();
  const panels = useProjectPanels();
  const { begin } = useAssetImportController();
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<Kind>("all");
  const [status, setStatus] = useState<Status>("active");
  const [retry, setRetry] = useState(0);
  const projectId = project?.id ?? null;
  const list = useListPage<AssetRecord>({
    path: projectId ? `/projects/${encodeURIComponent(projectId)}/assets` : null,
    query: new URLSearchParams({ status, search, limit: "25" }).toString(),
    restart: workspace.refresh,
    reload: [retry, contextRefresh],
    errorText: mediaErrorText,
    onItems: (items) => {
      for (const item of items) workspace.remember(item);
    },
  });
  const { items, loading, error, page, pager } = list;

  const shown = useMemo(() => items.map((item) => workspace.records.get(item.id) ?? item), [items, workspace.records]);
  const filtered = kind === "all" ? shown : shown.filter((item) => item.mimeType.split("/")[0] === kind);
  const thumbnails = useMediaThumbnails(useMemo(() => shown.filter((item) => item.state === "accessible").map((item) => item.id), [shown]));
  const archived = Boolean(project?.archived);
  const welcome = list.empty && search === "" && status === "active" && page === 0;
  const importing = workspace.draft !== null;
  const pageNumber = page + 1;

  const openAsset = (asset: AssetRecord) =>
    panels.openPanel(() => workspace.records.get(asset.id)?.name ?? asset.name, (id) => <AssetSheet panelId={id} assetId={asset.id} project={project!} />, undefined, 460);
  const addAsset = () => projectId && begin(projectId, null);
  const addButton = (
    <Button disabled={!projectId || archived || importing} onClick={addAsset}>
      <Trans>Add asset</Trans>
    </Button>
  );

  return (
    <div className="flex flex-col gap-5">
      <PageHeader
        crumbs={[project?.name ?? t`Choose a project`, t`Assets`]}
        title={t`Assets`}
        titleId="assets-heading"
        description={t`Images and videos you reuse across posts, uploaded to Pellora when you add them.`}
        actions={
          <>
            <Button
              type="outlined"
              disabled={!projectId}
              onClick={() => project && panels.openPanel(() => t`Files not in Assets`, (id) => <UnlistedMediaSheet panelId={id} project={project} />, undefined, 460)}
            >
              <Trans>Files not in Assets</Trans>
            </Button>
            {!welcome && addButton}
          </>
        }
      />
      {archived && <Notice tone="warn">{t`This project is archived. Files stay readable; restore the project to add or upload files.`}</Notice>}
      {!welcome && (
        <div className="flex flex-wrap items-end gap-3">
          <Input label={t`Search by name`} value={search} maxLength={120} onChange={(event) => setSearch(event.target.value)} fullWidth={false} />
          <Segmented<Kind>
            aria-label={t`Kind`}
            value={kind}
            onChange={setKind}
            options={[
              { value: "all", label: t`All` },
              { value: "image", label: t`Images` },
              { value: "video", label: t`Videos` },
            ]}
          />
          <FilterSelect
            label={t`Status`}
            defaultValue="active"
            value={status}
            onChange={(value) => setStatus((value as Status | undefined) ?? "active")}
            options={[
              { value: "active", label: t`Active` },
              { value: "archived", label: t`Archived` },
              { value: "all", label: t`All assets` },
            ]}
          />
          <Button type="outlined" icon={<RefreshCw size={14} aria-hidden />} disabled={loading || !projectId} onClick={() => setRetry((n) => n + 1)}>
            <Trans>Refresh</Trans>
          </Button>
        </div>
      )}
      {error && (
        <Notice
          tone="bad"
          title={t`Could not load assets`}
          action={
            <Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)}>
              <Trans>Try again</Trans>
            </Button>
          }
        >
          {error}
        </Notice>
      )}
      {welcome ? (
        <EmptyState
          title={t`No files yet`}
          text={t`Add images and videos you want to reuse across posts. Optional: a post can also use a file straight from your computer.`}
          action={addButton}
        />
      ) : list.empty ? (
        <EmptyState title={search ? t`No files match this search` : t`No files in this view`} text={t`Try a shorter search or change the filters.`} />
      ) : loading && items.length === 0 ? (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3">
          {Array.from({ length: 8 }, (_, i) => (
            <Skeleton key={i} className="h-48" />
          ))}
        </div>
      ) : (
        <ul aria-label={t`Project assets`} className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3 p-0">
          {filtered.map((asset) => (
            <li key={asset.id}>
              <AssetCard asset={asset} thumbnail={thumbnails.get(asset.id)} onOpen={() => openAsset(asset)} />
            </li>
          ))}
        </ul>
      )}
      {projectId && items.length > 0 && (pager.hasPrev || pager.hasNext) && (
        <nav aria-label={t`Asset pages`} className="flex items-center gap-3">
          <span className="text-sm text-muted">{t`Page ${pageNumber}`}</span>
          <Button size="small" type="outlined" disabled={loading || Boolean(error) || !pager.hasPrev} onClick={pager.onPrev}>
            <Trans>Previous</Trans>
          </Button>
          <Button size="small" type="outlined" disabled={loading || Boolean(error) || !pager.hasNext} onClick={pager.onNext}>
            <Trans>Next</Trans>
          </Button>
        </nav>
      )}
    </div>
  );
}

export function AssetCard({ asset, thumbnail, onOpen }: { asset: AssetRecord; thumbnail?: Thumbnail; onOpen: () => void }) {
  const { t } = useLingui();
  const name = asset.name;
  const Icon = asset.mimeType.startsWith("video/") ? Film : ImageIcon;
  return (
    <button
      type="button"
      aria-label={t`Open asset ${name}`}
      onClick={onOpen}
      className="flex w-full flex-col overflow-hidden rounded-xl border border-border bg-surface text-left hover:bg-hover"
    >
      <span className="relative flex aspect-[4/3] w-full items-center justify-center bg-side text-faint">
        {thumbnail ? <img src={thumbnail.url} alt="" className="h-full w-full object-cover" data-thumbnail="" /> : <Icon size={28} aria-hidden />}
        {thumbnail?.durationMs !== undefined && (
          <span className="absolute bottom-1.5 right-1.5 rounded bg-black/70 px-1.5 py-0.5 font-mono text-xs text-white" data-duration="">
            {durationBadge(thumbnail.durationMs)}
          </span>
        )}
      </span>
      <span className="flex flex-col gap-1 p-3">
        <span className="truncate font-medium" title={name}>
          {name}
        </span>
        <span className="flex flex-wrap items-center gap-1.5">
          <Badge tone={uploadStateTone(asset.state)}>{uploadStateLabel(asset.state)}</Badge>
          {asset.archived && (
            <Badge>
              <Trans>Archived</Trans>
            </Badge>
          )}
        </span>
        <span className="text-xs text-muted">{mediaFormatSummary(asset.mimeType, asset.size)}</span>
      </span>
    </button>
  );
}
