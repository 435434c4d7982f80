// Choosing a file from the project's Assets for a post: active assets page
// by page, searched by name prefix; nothing changes until the post is saved.
import { useEffect, useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import { Badge, Button } from "../../kit";
import { SheetFooter } from "../../kit/sheets/StackSheet";
import { DataTable, TablePager, TableSearch, TableToolbar, useDataTableModel, type Column } from "../../kit/table/DataTable";
import { useRequestContext } from "../../app/RequestContext";
import { useProjectPanels } from "../projects/panel-context";
import { mediaErrorText } from "../content/error-texts";
import { useCursorPages } from "../content/section/useCursorPages";
import { mediaFormatSummary } from "../media/media-format";
import { uploadStateLabel, uploadStateTone } from "../media/upload-labels";
import { useMediaThumbnails } from "../media/useMediaThumbnails";
import { useAssetImportController } from "./AssetImport";
import { useAssetWorkspace } from "./AssetWorkspace";
import type { AssetRecord } from "./asset-calls";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

export function openAssetPicker(openPanel: OpenPanel, input: { projectId: string; selected: readonly string[]; most?: number; onChoose: (asset: AssetRecord) => void }, parentId?: string) {
  openPanel(() => translate`Choose from Assets`, (id) => <AssetPicker panelId={id} {...input} />, parentId, 600);
}

function AssetPicker({
  panelId,
  projectId,
  selected,
  most = 10,
  onChoose,
}: {
  panelId: string;
  projectId: string;
  selected: readonly string[];
  most?: number;
  onChoose: (asset: AssetRecord) => void;
}) {
  const { t } = useLingui();
  const { request, paused, refresh } = useRequestContext();
  const workspace = useAssetWorkspace();
  const panels = useProjectPanels();
  const { begin, resume } = useAssetImportController();
  const [search, setSearch] = useState("");
  const { cursor, reset, pager } = useCursorPages();
  const [answer, setAnswer] = useState<{ items: AssetRecord[]; nextCursor: string | null } | null>(null);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);

  useEffect(reset, [search, reset]);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setAnswer(null);
    setError("");
    const query = new URLSearchParams({ status: "active", search, limit: "25" });
    if (cursor) query.set("cursor", cursor);
    request<{ items: AssetRecord[]; nextCursor: string | null }>(`/projects/${encodeURIComponent(projectId)}/assets?${query}`, { signal: controller.signal }).then(
      (loaded) => {
        for (const item of loaded.items) workspace.remember(item);
        setAnswer(loaded);
      },
      (failure) => !controller.signal.aborted && setError(mediaErrorText(failure)),
    );
    return () => controller.abort();
  }, [projectId, paused, search, cursor, reload, refresh, workspace.refresh, request, workspace.remember]);

  const rows = useMemo(() => (answer?.items ?? []).map((item) => workspace.records.get(item.id) ?? item), [answer, workspace.records]);
  const thumbnails = useMediaThumbnails(useMemo(() => rows.filter((a) => a.state === "accessible" && a.mimeType.startsWith("image/")).map((a) => a.id), [rows]));
  const full = selected.length >= most;
  const columns = useMemo<Column<AssetRecord>[]>(
    () => [
      {
        id: "asset",
        header: t`Asset`,
        cell: (c) => {
          const asset = c.row.original;
          const thumbnail = thumbnails.get(asset.id);
          return (
            <span className="flex min-w-0 items-center gap-2">
              {thumbnail && <img src={thumbnail.url} alt="" className="size-8 shrink-0 rounded object-cover" />}
              <span className="flex min-w-0 flex-col">
                <span className="truncate font-medium">{asset.name}</span>
                <span className="text-xs text-muted">{mediaFormatSummary(asset.mimeType, asset.size)}</span>
              </span>
            </span>
          );
        },
        meta: { kind: "title", fill: true, min: 200 },
      },
      {
        id: "state",
        header: t`State`,
        cell: (c) => <Badge tone={uploadStateTone(c.row.original.state)}>{uploadStateLabel(c.row.original.state)}</Badge>,
        meta: { kind: "badge", width: 132, min: 96 },
      },
      {
        id: "use",
        header: "",
        cell: (c) => {
          const asset = c.row.original;
          if (selected.includes(asset.id)) return <Badge tone="ok">{t`Selected`}</Badge>;
          return (
            <Button
              size="small"
              type="outlined"
              disabled={full || Boolean(error) || paused}
              onClick={() => {
                onChoose(asset);
                panels.close(panelId);
              }}
            >
              <Trans>Use</Trans>
            </Button>
          );
        },
        meta: { kind: "action", width: 104 },
      },
    ],
    [t, thumbnails, selected, full, error, paused, onChoose, panels, panelId],
  );
  const model = useDataTableModel("assets.picker", columns, { data: rows, getRowId: (row) => row.id, loading: answer === null && !error, skeletonRows: 3 });

  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-3 px-5 pb-5">
        <h3 className="m-0 text-base font-semibold">{t`Choose from Assets`}</h3>
        <p className="m-0 text-sm">{t`Pick a file from your Assets to use in this content. Nothing changes until you save the content.`}</p>
        <div>
          {workspace.draft ? (
            <Button size="small" type="outlined" onClick={() => resume(panelId)}>
              <Trans>Resume unfinished asset</Trans>
            </Button>
          ) : (
            <Button size="small" type="outlined" onClick={() => begin(projectId, null, panelId)}>
              <Trans>Add asset</Trans>
            </Button>
          )}
        </div>
        <TableToolbar>
          <TableSearch value={search} onChange={setSearch} placeholder={t`Search assets`} label={t`Search Assets by name prefix`} />
        </TableToolbar>
        <DataTable
          model={model}
          label={t`Assets to choose from`}
          state={{ loadingLabel: t`Loading Assets…`, empty: search ? t`No matching assets.` : t`No assets yet.`, error, onRetry: () => setReload((n) => n + 1) }}
          pager={
            <TablePager label={t`Asset pages`} {...pager(answer?.nextCursor)} />
          }
        />
      </div>
      <SheetFooter>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          <Trans>Back to content</Trans>
        </Button>
      </SheetFooter>
    </div>
  );
}
