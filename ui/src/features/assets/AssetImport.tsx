// Starting, showing, resuming and discarding the one asset import: the
// controller, the import sheet and the notice the shell shows while an
// unfinished import waits.
import { useCallback, useLayoutEffect, type ChangeEvent } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice } from "../../kit";
import { SheetFooter } from "../../kit/sheets/StackSheet";
import { useRequestContext } from "../../app/RequestContext";
import { isDesktopApp } from "../../api/ipc";
import { clockTime } from "../../i18n/formats";
import { DiscardConfirmPanel, useProjectPanels } from "../projects/panel-context";
import type { ProjectRecord } from "../projects/records";
import { mediaErrorText } from "../content/error-texts";
import { MEDIA_ACCEPT } from "../media/file-checks";
import { chooseOriginalFile } from "../media/local-files";
import { useStillShown } from "../../app/native-dialog";
import { mediaFormatSummary } from "../media/media-format";
import { uploadStateLabel } from "../media/upload-labels";
import { importUntouched, newImport, useAssetWorkspace } from "./AssetWorkspace";
import type { AssetRecord } from "./asset-calls";

const IMPORT_KEY = "asset-import";

export function useAssetImportController() {
  const { t } = useLingui();
  const panels = useProjectPanels();
  const workspace = useAssetWorkspace();
  const { paused, setNotice, draftRef: projectDraft } = useRequestContext();

  const open = useCallback(
    (parentId?: string) => panels.openPanel(() => t`Add asset`, (id) => <AssetImportSheet panelId={id} />, parentId, 460, IMPORT_KEY),
    [panels, t],
  );

  const start = useCallback(
    (projectId: string, asset: AssetRecord | null): boolean => {
      if (paused || panels.locked) return false;
      if (workspace.draftRef.current) {
        setNotice(t`Resume or discard the existing asset import first.`);
        return false;
      }
      if (projectDraft.current) {
        setNotice(t`Save or discard the project draft first.`);
        return false;
      }
      workspace.setDraft(newImport(projectId, asset));
      return true;
    },
    [paused, panels.locked, workspace, projectDraft, setNotice, t],
  );

  const begin = useCallback(
    (projectId: string, asset: AssetRecord | null, parentId?: string) => {
      if (paused || panels.locked) return;
      if (workspace.draftRef.current) {
        setNotice(t`Resume or discard the existing asset import first.`);
        open(parentId);
        return;
      }
      if (start(projectId, asset)) open(parentId);
    },
    [paused, panels.locked, workspace, start, open, setNotice, t],
  );

  const resume = useCallback(
    (parentId?: string) => {
      if (workspace.draftRef.current && !document.querySelector("[data-asset-import]")) open(parentId);
    },
    [workspace, open],
  );

  const discard = useCallback(() => {
    const held = workspace.draftRef.current;
    if (!held) return;
    if (importUntouched(held)) {
      workspace.setDraft(null);
      panels.closeAll();
      return;
    }
    panels.openPanel(
      () => t`Discard draft`,
      (id) => (
        <DiscardConfirmPanel
          panelId={id}
          heading={<Trans>Discard this draft?</Trans>}
          text={<Trans>The chosen file is forgotten. Assets already in the library stay there, and no content is changed.</Trans>}
          discardLabel={<Trans>Discard draft</Trans>}
          disabled={workspace.draftRef.current?.busy}
          onDiscard={() => {
            if (workspace.draftRef.current?.busy) return;
            workspace.setDraft(null);
            panels.closeAll();
          }}
        />
      ),
      undefined,
      380,
    );
  }, [workspace, panels, t]);

  return { begin, beginInline: start, resume, discard };
}

export function AssetImportSheet({ panelId, onCancel }: { panelId: string; onCancel?: () => void }) {
  const { t } = useLingui();
  const { paused, records: projects, request } = useRequestContext();
  const { close } = useProjectPanels();
  const workspace = useAssetWorkspace();
  const { draft, records, chooseFile, register, upload, setDraft } = workspace;
  const sheetShown = useStillShown();

  // The import ends with its sheet, unless a step is still running.
  const { draftRef, setDraft: setImport } = workspace;
  useLayoutEffect(
    () => () => {
      const held = draftRef.current;
      if (held && !held.busy && !document.querySelector(`[data-asset-import]:not([data-panel="${panelId}"])`)) setImport(null);
    },
    [draftRef, setImport, panelId],
  );

  if (!draft) {
    return (
      <div data-asset-import="" data-panel={panelId} className="px-5 pb-5">
        <Trans>Draft finished or discarded.</Trans>
      </div>
    );
  }
  const asset = (draft.asset && records.get(draft.asset.id)) ?? draft.asset;
  const project = projects.get(draft.projectId) as unknown as ProjectRecord | undefined;
  const projectName = project?.name;
  const archived = Boolean(project?.archived);
  const disabled = draft.busy || paused;
  const cancel = onCancel ?? (() => close(panelId));
  const retryAfter = asset?.retryAfter;
  const waitTransfer = asset?.state === "transferring" && retryAfter !== undefined && Date.parse(retryAfter) > Date.now();
  const retryAt = retryAfter ? clockTime(retryAfter) : "";

  const failed = (failure: unknown) => setDraft((d) => d && { ...d, error: mediaErrorText(failure) });
  const chooseDesktop = async () => {
    try {
      const chosen = await chooseOriginalFile(sheetShown, draft.filePath ?? undefined);
      if (chosen) await chooseFile(chosen.file, chosen.path);
    } catch (failure) {
      failed(failure);
    }
  };
  const chooseBrowser = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (file) void chooseFile(file, null);
  };
  const refreshTransfer = async () => {
    if (!asset) return;
    const key = draft.key;
    setDraft((d) => d && { ...d, busy: true });
    try {
      const read = await request<AssetRecord>(`/assets/${encodeURIComponent(asset.id)}`);
      workspace.remember(read);
      setDraft((d) => d && d.key === key ? { ...d, busy: false, asset: read } : d);
    } catch (failure) {
      setDraft((d) => d && d.key === key ? { ...d, busy: false, error: mediaErrorText(failure) } : d);
    }
  };
  const summary = draft.file ? mediaFormatSummary(draft.file.type, draft.file.size) : "";
  const fileName = draft.file?.name ?? "";

  return (
    <div data-asset-import="" data-panel={panelId} className="flex flex-col gap-4 px-5 pb-5">
      <fieldset disabled={disabled} className="m-0 flex flex-col gap-3 border-0 p-0">
        {draft.error && (
          <Notice tone="bad" title={t`Could not add the asset`}>
            {draft.error}
          </Notice>
        )}
        <h3 className="m-0 text-[15px] font-semibold">{asset ? <Trans>Upload the original file</Trans> : <Trans>Add an image or video</Trans>}</h3>
        <p className="m-0 text-sm text-muted">
          {projectName
            ? t`For ${projectName}. JPEG, PNG, WebP, MP4 or WebM, up to 64 MiB. A different file is always a new asset.`
            : t`For this project. JPEG, PNG, WebP, MP4 or WebM, up to 64 MiB. A different file is always a new asset.`}
        </p>
        {isDesktopApp() ? (
          <Button type="outlined" className="self-start" disabled={Boolean(draft.registration && !asset)} onClick={() => void chooseDesktop()}>
            {asset ? <Trans>Select the same original file</Trans> : <Trans>Choose a local image or video</Trans>}
          </Button>
        ) : (
          <label className="flex flex-col gap-1 text-sm font-semibold">
            {asset ? <Trans>Select the same original file</Trans> : <Trans>Choose a local image or video</Trans>}
            <input type="file" accept={MEDIA_ACCEPT} disabled={Boolean(draft.registration && !asset)} onChange={chooseBrowser} />
          </label>
        )}
        {draft.file && (
          <p className="m-0 text-sm" data-testid="asset-import-selected">
            {draft.fileHash
              ? t`Selected locally: ${fileName} · ${summary}. Fingerprint verified.`
              : t`Selected locally: ${fileName} · ${summary}. Checking fingerprint…`}
          </p>
        )}
        <Input
          label={t`Asset name`}
          value={draft.name}
          maxLength={200}
          disabled={Boolean(draft.registration) || Boolean(asset)}
          onChange={(event) => {
            const name = event.target.value;
            setDraft((d) => d && { ...d, name, error: "" });
          }}
        />
        {asset && (
          <Notice tone={asset.state === "failed" ? "bad" : "neutral"}>
            {draft.busy ? t`Transferring or checking this file…` : uploadStateLabel(asset.state)}
            {asset.failure && <div>{asset.failure}</div>}
            {retryAt && <div>{t`If interrupted, retry after ${retryAt}. An active transfer is never overwritten.`}</div>}
            <Button size="small" type="text" onClick={() => void refreshTransfer()}>
              <Trans>Refresh transfer status</Trans>
            </Button>
          </Notice>
        )}
        {!asset && draft.registration && <Notice>{t`Adding this asset was already tried. Trying again will not create a duplicate.`}</Notice>}
      </fieldset>
      <SheetFooter>
        {asset?.state === "accessible" ? (
          <Button
            onClick={() => {
              setDraft(null);
              close(panelId);
            }}
          >
            <Trans>Done</Trans>
          </Button>
        ) : asset ? (
          <Button
            disabled={disabled || !draft.file || !draft.fileHash || asset.archived || archived || waitTransfer}
            onClick={async () => {
              if (await upload()) close(panelId);
            }}
          >
            <Trans>Upload original file</Trans>
          </Button>
        ) : (
          <Button
            disabled={disabled || !draft.fileHash}
            onClick={async () => {
              // One press adds the file: the asset is registered, then its
              // file uploaded; a failed upload leaves the sheet offering it again.
              const asset = await register();
              if (asset && asset.state !== "accessible" && (await upload())) close(panelId);
            }}
          >
            <Trans>Add to Assets</Trans>
          </Button>
        )}
        <Button type="outlined" disabled={draft.busy} onClick={cancel}>
          <Trans>Cancel</Trans>
        </Button>
      </SheetFooter>
    </div>
  );
}

// Shown by the shell above every section while an unfinished import waits.
export function AssetImportNotice() {
  const { t } = useLingui();
  const { draft } = useAssetWorkspace();
  const { resume, discard } = useAssetImportController();
  if (!draft || importUntouched(draft)) return null;
  const name = draft.name || t`No file chosen`;
  return (
    <Notice
      tone="info"
      title={draft.busy ? t`Adding asset · ${name}` : t`Unfinished asset · ${name}`}
      action={
        <>
          <Button size="small" type="outlined" onClick={() => resume()}>
            <Trans>Resume</Trans>
          </Button>
          <Button size="small" type="text" danger disabled={draft.busy} onClick={discard}>
            <Trans>Discard…</Trans>
          </Button>
        </>
      }
    >
      {isDesktopApp()
        ? t`The file stays on this computer until it is uploaded. After a restart you may need to choose it again.`
        : t`The chosen file is kept only while this page stays open. After a reload, choose it again.`}
    </Notice>
  );
}
