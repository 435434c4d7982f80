// The sheets of one asset (preview, rename, archive, restore, delete after
// an impact check) and the sheet of files posts use that aren't in Assets.
import { useEffect, useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Badge, Button, Input, Notice } from "../../kit";
import { DataTable, TablePager } from "../../kit/table/DataTable";
import { useDataTableModel, type Column } from "../../kit/table/DataTable";
import { useRequestContext } from "../../app/RequestContext";
import { invoke, isDesktopApp } from "../../api/ipc";
import { readSavedRecord } from "../../api/saved-record";
import { useProjectPanels } from "../projects/panel-context";
import type { ProjectRecord } from "../projects/records";
import { mediaErrorText } from "../content/error-texts";
import { useCursorPages } from "../content/section/useCursorPages";
import { useContentWorkspace } from "../content/section/ContentWorkspace";
import { draftSelectsMedia } from "../content/composer/content-draft";
import { MediaPreview } from "../media/MediaPreview";
import { mediaFormatSummary } from "../media/media-format";
import { forgetOriginal, type MediaRecord } from "../media/originals";
import { uploadStateLabel, uploadStateTone } from "../media/upload-labels";
import { useAssetWorkspace, nameFits } from "./AssetWorkspace";
import { useAssetImportController } from "./AssetImport";
import type { AssetRecord } from "./asset-calls";

export type AssetAction = "rename" | "archive" | "restore" | "delete";

interface UsageRow {
  contentTitle: string;
  variantKey: string;
  revisionNumber: number;
  revisionId: string;
  currentRevisionId: string;
  contentArchived: boolean;
  position: number;
  altText: string;
}
interface AssetImpact {
  asset: AssetRecord;
  references: number;
  blockers: { code: string; message: string }[];
  usage: { items: UsageRow[]; nextCursor: string | null };
}

export function AssetSheet({ panelId, assetId, project }: { panelId: string; assetId: string; project: ProjectRecord }) {
  const { t } = useLingui();
  const { records, draft } = useAssetWorkspace();
  const { openPanel } = useProjectPanels();
  const { begin } = useAssetImportController();
  const asset = records.get(assetId);
  if (!asset) return null;
  const locked = draft !== null || project.archived;
  const open = (action: AssetAction) => {
    const title = () =>
      action === "rename" ? t`Rename asset` : action === "archive" ? t`Archive asset` : action === "restore" ? t`Restore asset` : t`Delete asset`;
    openPanel(title, (id) => <AssetActionSheet panelId={id} asset={asset} action={action} />, panelId, 460);
  };
  const assetIdText = asset.id;
  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      <MediaPreview mediaId={asset.id} projectArchived={project.archived} />
      <p className="m-0 font-mono text-xs text-muted [overflow-wrap:anywhere]">{t`Immutable file identity: ${assetIdText}`}</p>
      {asset.sessionId && <SessionOrigin projectId={project.id} sessionId={asset.sessionId} />}
      <div className="flex flex-wrap gap-2">
        {asset.state !== "accessible" && (
          <Button disabled={asset.archived || project.archived} onClick={() => begin(project.id, asset, panelId)}>
            <Trans>Resume transfer</Trans>
          </Button>
        )}
        <Button type={asset.state === "accessible" ? "outlined" : "text"} disabled={locked} onClick={() => open("rename")}>
          <Trans>Rename</Trans>
        </Button>
        <Button type="outlined" disabled={locked} onClick={() => open(asset.archived ? "restore" : "archive")}>
          {asset.archived ? <Trans>Restore</Trans> : <Trans>Archive</Trans>}
        </Button>
        <span className="flex-1" />
        <Button type="text" danger disabled={locked} onClick={() => open("delete")}>
          <Trans>Delete…</Trans>
        </Button>
      </div>
    </div>
  );
}

// The shell registers the handler that opens a session of this computer.
let openSessionHandler: ((sessionId: string) => void) | null = null;
export function registerOpenSession(handler: ((sessionId: string) => void) | null) {
  openSessionHandler = handler;
}

export function SessionOrigin({ projectId, sessionId }: { projectId: string; sessionId: string }) {
  const { t } = useLingui();
  const { session } = useRequestContext();
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopApp()) return;
    let live = true;
    invoke<{ items?: { id: string; name?: string }[] }>("sessions_list", { userId: session.user.id, projectId }).then(
      (answer) => {
        const found = answer?.items?.find((item) => item.id === sessionId);
        if (live) setName(found ? (found.name ?? "") : null);
      },
      () => live && setName(null),
    );
    return () => {
      live = false;
    };
  }, [projectId, sessionId, session.user.id]);
  // Until the shell can open sessions, a session found here can't be opened either.
  const open = openSessionHandler;
  if (name === null || !open) return <p className="m-0 text-sm text-muted">{t`Made in a Pellora session that isn’t on this computer`}</p>;
  return (
    <button type="button" className="flex flex-col rounded-md border border-border p-3 text-left hover:bg-hover" onClick={() => open(sessionId)}>
      <span className="font-medium">{t`Made in session “${name}”`}</span>
      <span className="text-sm text-muted">{t`On this computer · opens the session`}</span>
    </button>
  );
}

export function AssetActionSheet({ panelId, asset, action }: { panelId: string; asset: AssetRecord; action: AssetAction }) {
  const { t } = useLingui();
  const context = useRequestContext();
  const { request, paused, setNotice } = context;
  const workspace = useAssetWorkspace();
  const { close, closeAll } = useProjectPanels();
  const [impact, setImpact] = useState<AssetImpact | null>(null);
  const [error, setError] = useState("");
  const [again, setAgain] = useState(0);
  const [typed, setTyped] = useState(action === "rename" ? asset.name : "");
  const [busy, setBusy] = useState(false);
  const [pages, setPages] = useState<{ items: UsageRow[]; nextCursor: string | null }[]>([]);
  const [pageIndex, setPageIndex] = useState(0);
  const [usageError, setUsageError] = useState("");
  const path = `/assets/${encodeURIComponent(asset.id)}`;

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setError("");
    request<AssetImpact>(`${path}/impact`, { signal: controller.signal }).then(
      (answer) => {
        setImpact(answer);
        setPages([answer.usage]);
        setPageIndex(0);
      },
      (failure) => !controller.signal.aborted && setError(mediaErrorText(failure)),
    );
    return () => controller.abort();
  }, [path, paused, again, request]);

  const moreReferences = async () => {
    if (pageIndex + 1 < pages.length) return setPageIndex((i) => i + 1);
    const cursor = pages[pageIndex]?.nextCursor;
    if (!cursor) return;
    try {
      setUsageError("");
      const page = await request<{ items: UsageRow[]; nextCursor: string | null }>(`/media/${encodeURIComponent(asset.id)}/usage?limit=25&cursor=${encodeURIComponent(cursor)}`);
      setPages((held) => [...held.slice(0, pageIndex + 1), page]);
      setPageIndex((i) => i + 1);
    } catch (failure) {
      setUsageError(mediaErrorText(failure));
    }
  };

  const current = impact?.asset ?? asset;
  const currentName = current.name;
  const references = impact?.references ?? 0;
  const blocked = action === "delete" && (impact?.blockers.length ?? 0) > 0;
  const nameOk = action === "delete" ? typed === current.name : action === "rename" ? nameFits(typed) : true;
  const disabled = !impact || paused || workspace.draft !== null || busy || blocked || !nameOk;

  const run = async () => {
    if (disabled || !impact) return;
    setBusy(true);
    setError("");
    const version = impact.asset.version;
    try {
      if (action === "delete") {
        const answer = await request<{ cleanupPending?: boolean }>(path, { method: "DELETE", body: JSON.stringify({ version, name: typed }) });
        workspace.remove(asset.id);
        setNotice(answer?.cleanupPending ? t`Removed from Assets. The uploaded copy will be deleted shortly.` : t`Deleted the file.`);
        closeAll();
      } else {
        const answer =
          action === "rename"
            ? await request<AssetRecord>(path, { method: "PUT", body: JSON.stringify({ version, name: typed }), read: readSavedRecord })
            : await request<AssetRecord>(`${path}/${action}`, { method: "POST", body: JSON.stringify({ version }), read: readSavedRecord });
        workspace.remember(answer);
        workspace.invalidate();
        close(panelId);
      }
      context.invalidate();
    } catch (failure) {
      setError(mediaErrorText(failure));
      context.invalidate();
    } finally {
      setBusy(false);
    }
  };

  const columns = useMemo<Column<UsageRow>[]>(
    () => [
      { id: "content", accessorKey: "contentTitle", header: t`Content`, meta: { kind: "title", fill: true, min: 140 } },
      { id: "variant", accessorKey: "variantKey", header: t`Variant`, meta: { width: 96, min: 72 } },
      {
        id: "revision",
        header: t`Revision`,
        cell: (c) => {
          const row = c.row.original;
          const number = row.revisionNumber;
          return row.revisionId === row.currentRevisionId ? t`${number} · Current` : t`${number} · Historical`;
        },
        meta: { width: 120, min: 96 },
      },
      {
        id: "state",
        header: t`Record state`,
        cell: (c) => (c.row.original.contentArchived ? <Badge>{t`Archived content`}</Badge> : <Badge tone="ok">{t`Active content`}</Badge>),
        meta: { kind: "badge", width: 132, min: 104 },
      },
      { id: "order", header: t`Order`, cell: (c) => c.row.original.position + 1, meta: { width: 72, min: 56 } },
      { id: "alt", header: t`Accessibility text`, cell: (c) => c.row.original.altText || t`No accessibility text`, meta: { width: 160, min: 96 } },
    ],
    [t],
  );
  const usagePage = pages[pageIndex];
  const model = useDataTableModel("assets.references", columns, {
    data: usagePage?.items ?? [],
    getRowId: (row) => `${row.revisionId}:${row.variantKey}:${row.position}`,
    loading: !impact,
  });
  const usagePageNumber = pageIndex + 1;
  const rowsShown = usagePage?.items.length ?? 0;

  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      {!impact && !error && <p className="m-0 text-sm text-muted">{t`Checking current asset and retained references…`}</p>}
      <h3 className="m-0 text-[15px] font-semibold">
        {action === "delete" ? t`Delete unused asset` : action === "rename" ? t`Rename library metadata` : action === "archive" ? t`Archive asset` : t`Restore asset`}
      </h3>
      <p className="m-0 text-sm">{t`Current name: ${currentName}. ${references} retained content references.`}</p>
      {action === "delete" ? (
        <>
          <p className="m-0 text-sm text-muted">
            {t`All retained revisions and publication references must release this file before deletion. Content detachment alone does not erase history.`}
          </p>
          {impact?.blockers.map((b) => (
            <Notice key={b.code + b.message} tone="bad">
              {b.message}
            </Notice>
          ))}
        </>
      ) : (
        <p className="m-0 text-sm text-muted">
          {t`The immutable file bytes and existing references stay unchanged. Archiving hides the asset from new selections, not from retained media delivery.`}
        </p>
      )}
      <section className="flex flex-col gap-2">
        <h4 className="m-0 text-sm font-semibold">{t`Retained reference inventory`}</h4>
        <p className="m-0 text-xs text-muted">
          {t`Current and historical revisions, active and archived content. Page ${usagePageNumber}; ${rowsShown} rows shown of ${references} references.`}
        </p>
        <DataTable
          model={model}
          label={t`Exact retained media references`}
          state={{
            loadingLabel: t`Loading retained references…`,
            empty: t`No saved revisions reference this media.`,
            error: usageError,
            onRetry: () => void moreReferences(),
            retryLabel: t`Retry references`,
          }}
          pager={
            <TablePager
              label={t`Reference pages`}
              prevLabel={t`Previous references`}
              nextLabel={t`More references`}
              page={usagePageNumber}
              hasPrev={pageIndex > 0}
              hasNext={Boolean(usagePage?.nextCursor)}
              onPrev={() => setPageIndex((i) => Math.max(0, i - 1))}
              onNext={() => void moreReferences()}
            />
          }
        />
      </section>
      {(action === "delete" || action === "rename") && (
        <Input
          label={action === "delete" ? t`Type the exact name: ${currentName}` : t`New asset name`}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
        />
      )}
      {error && (
        <Notice
          tone="bad"
          action={
            <Button size="small" type="outlined" onClick={() => setAgain((n) => n + 1)}>
              <Trans>Refresh latest state</Trans>
            </Button>
          }
        >
          {error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
        <Button danger={action === "delete"} disabled={disabled} onClick={() => void run()}>
          {action === "delete" ? t`Delete permanently` : action === "rename" ? t`Save name` : action === "archive" ? t`Archive asset` : t`Restore asset`}
        </Button>
      </div>
    </div>
  );
}

export function UnlistedMediaSheet({ project }: { panelId: string; project: ProjectRecord }) {
  const { t } = useLingui();
  const context = useRequestContext();
  const { request, paused, session } = context;
  const { cursor, reset, pager } = useCursorPages();
  const [answer, setAnswer] = useState<{ items: MediaRecord[]; nextCursor: string | null } | null>(null);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);
  const [target, setTarget] = useState<MediaRecord | null>(null);
  const [typed, setTyped] = useState("");
  const [status, setStatus] = useState("");
  const [removeError, setRemoveError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setAnswer(null);
    setError("");
    const query = new URLSearchParams({ limit: "25" });
    if (cursor) query.set("cursor", cursor);
    request<{ items: MediaRecord[]; nextCursor: string | null }>(`/projects/${encodeURIComponent(project.id)}/media/unlisted?${query}`, {
      signal: controller.signal,
    }).then(setAnswer, (failure) => !controller.signal.aborted && setError(mediaErrorText(failure)));
    return () => controller.abort();
  }, [project.id, paused, cursor, reload, context.refresh, request]);

  // A medium the unsaved draft still selects would make that draft fail to save.
  const contentDraft = useContentWorkspace().draft;
  const selected = (m: MediaRecord) => draftSelectsMedia(contentDraft, m.id);
  const removable = (m: MediaRecord) => (m.references ?? 0) === 0 && !selected(m) && !paused && !project.archived;
  const columns = useMemo<Column<MediaRecord>[]>(
    () => [
      { id: "name", accessorKey: "originalName", header: t`Original file`, meta: { kind: "title", fill: true, min: 140 } },
      { id: "format", header: t`Format`, cell: (c) => mediaFormatSummary(c.row.original.mimeType, c.row.original.size), meta: { width: 140, min: 96 } },
      {
        id: "state",
        header: t`State`,
        cell: (c) => <Badge tone={uploadStateTone(c.row.original.state)}>{uploadStateLabel(c.row.original.state)}</Badge>,
        meta: { kind: "badge", width: 132, min: 96 },
      },
      {
        id: "used",
        header: t`Used in`,
        cell: (c) => {
          const m = c.row.original;
          const posts = m.posts;
          if (typeof posts === "number" && posts > 0) return plural(posts, { one: "# post", other: "# posts" });
          return m.posts === undefined && (m.references ?? 0) > 0 ? t`In use` : t`Not used`;
        },
        meta: { width: 96, min: 72 },
      },
      {
        id: "remove",
        header: "",
        cell: (c) => {
          const m = c.row.original;
          const file = m.originalName;
          return (
            <Button
              size="small"
              type="text"
              danger
              aria-label={t`Remove ${file}…`}
              disabled={!removable(m)}
              onClick={() => {
                setTarget(m);
                setTyped("");
                setStatus("");
                setRemoveError("");
              }}
            >
              <Trans>Remove…</Trans>
            </Button>
          );
        },
        meta: { kind: "action", width: 96 },
      },
    ],
    [t, paused, project.archived, contentDraft],
  );
  const model = useDataTableModel("assets.loose", columns, { data: answer?.items ?? [], getRowId: (row) => row.id, loading: answer === null && !error, skeletonRows: 3 });

  const remove = async () => {
    if (!target || busy || !removable(target) || typed !== target.originalName) return;
    setBusy(true);
    setRemoveError("");
    try {
      const result = await request<{ cleanupPending?: boolean }>(`/media/${encodeURIComponent(target.id)}`, { method: "DELETE", body: JSON.stringify({ version: target.version }) });
      const forgot = await forgetOriginal(session.user.id, project.id, target.id).then(
        () => true,
        () => false,
      );
      setStatus(
        !forgot
          ? t`The file was removed, but this computer still remembers where it was. That reminder is harmless.`
          : result?.cleanupPending
            ? t`Media identity removed. Durable storage cleanup is queued for retry.`
            : t`Unused media identity and its stored copy were removed.`,
      );
      setTarget(null);
      setTyped("");
      reset();
      setReload((n) => n + 1);
      context.invalidate();
    } catch (failure) {
      setRemoveError(mediaErrorText(failure));
    } finally {
      setBusy(false);
    }
  };
  // After a failed removal the list is read again and the choice dropped:
  // the file may be gone or changed, and its version with it.
  const refreshList = () => {
    setRemoveError("");
    setTarget(null);
    setTyped("");
    setReload((n) => n + 1);
  };

  const targetName = target?.originalName ?? "";
  const targetReferences = target?.references ?? 0;
  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      <p className="m-0 text-sm">{t`Files your posts use that aren’t in Assets. “Used in” counts the saved posts that use a file, in any version; a file in use can’t be removed.`}</p>
      {project.archived && <Notice tone="warn">{t`Archived project: media is readable, but removal requires restoring the project.`}</Notice>}
      {status && <Notice role="status">{status}</Notice>}
      <DataTable
        model={model}
        label={t`Files not in Assets`}
        state={{
          loadingLabel: t`Loading files…`,
          empty: t`Every file is in Assets.`,
          error,
          onRetry: () => setReload((n) => n + 1),
        }}
        pager={
          <TablePager label={t`Pages of files not in Assets`} {...pager(answer?.nextCursor)} />
        }
      />
      {target && (
        <section aria-label={t`Remove unlisted media`} className="flex flex-col gap-3 rounded-lg border border-border p-4">
          <h4 className="m-0 text-sm font-semibold">{t`Remove unused media identity?`}</h4>
          <p className="m-0 text-sm">{t`${targetName} · ${targetReferences} retained content references. This cannot remove any saved revision.`}</p>
          {targetReferences > 0 && <Notice tone="bad">{t`Delete or detach the saved content references first. Historical revisions remain restrictive.`}</Notice>}
          {selected(target) && <Notice tone="bad">{t`An unsaved content draft still selects this media. Remove it from that draft or discard the draft first.`}</Notice>}
          <Input label={t`Type exact file name: ${targetName}`} value={typed} onChange={(event) => setTyped(event.target.value)} />
          {removeError && (
            <Notice
              tone="bad"
              role="alert"
              action={
                <Button size="small" type="outlined" onClick={refreshList}>
                  <Trans>Refresh media list</Trans>
                </Button>
              }
            >
              {removeError}
            </Notice>
          )}
          <div className="flex gap-2">
            <Button
              type="outlined"
              onClick={() => {
                setTarget(null);
                setRemoveError("");
              }}
            >
              <Trans>Close</Trans>
            </Button>
            <Button danger disabled={busy || !removable(target) || typed !== target.originalName} onClick={() => void remove()}>
              <Trans>Remove media permanently</Trans>
            </Button>
          </div>
        </section>
      )}
    </div>
  );
}
