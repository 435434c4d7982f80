// The preview of a post's attached medium, and the view that adds it to the
// project's Assets (then, when it isn't uploaded yet, imports its original).
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice } from "../../kit";
import { SheetFooter } from "../../kit/sheets/StackSheet";
import { useRequestContext } from "../../app/RequestContext";
import { useProjectPanels } from "../projects/panel-context";
import type { ProjectRecord } from "../projects/records";
import { AssetImportSheet, useAssetImportController } from "../assets/AssetImport";
import { nameFits, useAssetWorkspace } from "../assets/AssetWorkspace";
import type { AssetRecord } from "../assets/asset-calls";
import { mediaErrorText } from "../content/error-texts";
import { MediaPreview } from "./MediaPreview";
import type { MediaRecord } from "./originals";

export function AttachmentPreviewSheet({ mediaId, description, panelId }: { mediaId: string; description?: string; panelId: string }) {
  const panels = useProjectPanels();
  const [adding, setAdding] = useState<MediaRecord | null>(null);
  if (adding) return <AddToAssetsView medium={adding} panelId={panelId} onBack={() => setAdding(null)} />;
  return (
    <div className="flex flex-col">
      <div className="px-5 pb-5">
        <MediaPreview mediaId={mediaId} description={description} form="compact" onAddToAssets={setAdding} />
      </div>
      <SheetFooter>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          <Trans>Back to attachments</Trans>
        </Button>
      </SheetFooter>
    </div>
  );
}

export function AddToAssetsView({ medium, panelId, onBack }: { medium: MediaRecord; panelId: string; onBack?: () => void }) {
  const { t } = useLingui();
  const context = useRequestContext();
  const { request, paused, setNotice } = context;
  const workspace = useAssetWorkspace();
  const panels = useProjectPanels();
  const { beginInline } = useAssetImportController();
  const [name, setName] = useState(medium.originalName);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [added, setAdded] = useState<AssetRecord | null>(null);
  const [importing, setImporting] = useState(false);
  const archived = Boolean((context.records.get(medium.projectId) as unknown as ProjectRecord | undefined)?.archived);
  const back = onBack ?? (() => panels.close(panelId));

  if (importing)
    return (
      <AssetImportSheet
        panelId={panelId}
        onCancel={() => {
          const held = workspace.draftRef.current;
          if (held?.busy) return;
          workspace.setDraft(null);
          setImporting(false);
        }}
      />
    );

  const add = async () => {
    if (busy || !nameFits(name) || paused || archived) return;
    setBusy(true);
    setError("");
    try {
      const asset = await request<AssetRecord>(`/projects/${encodeURIComponent(medium.projectId)}/assets/${encodeURIComponent(medium.id)}`, {
        method: "POST",
        body: JSON.stringify({ name: name.trim() }),
      });
      workspace.remember(asset);
      workspace.invalidate();
      context.invalidate();
      if (asset.state === "accessible") {
        const assetName = asset.name;
        setNotice(t`“${assetName}” is now in Assets. Content that uses it is unchanged.`);
        panels.close(panelId);
        return;
      }
      setAdded(asset);
    } catch (failure) {
      setError(mediaErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col">
      <section aria-label={t`Add to Assets`} className="flex flex-col gap-3 px-5 pb-5">
        <h3 className="m-0 text-base font-semibold">{t`Add to Assets`}</h3>
        {added ? (
          <>
            <Notice tone="ok">{t`Added to Assets. Content that uses it is unchanged. The original has not been uploaded yet.`}</Notice>
            <Button
              className="self-start"
              disabled={busy || paused || archived || workspace.draft !== null}
              onClick={() => {
                if (beginInline(medium.projectId, added)) setImporting(true);
              }}
            >
              <Trans>Choose original and upload</Trans>
            </Button>
          </>
        ) : (
          <>
            <p className="m-0 text-sm">{t`This adds the file to your Assets so you can reuse it. Content that already uses it is not changed.`}</p>
            <p className="m-0 text-sm text-muted">
              {medium.state === "accessible"
                ? t`The uploaded copy is kept, so it does not need to be uploaded again.`
                : t`It has not been uploaded yet. After adding it, choose the original file to upload it.`}
            </p>
            <Input label={t`Asset name`} value={name} disabled={busy} onChange={(event) => setName(event.target.value)} />
          </>
        )}
        {error && <Notice tone="bad">{error}</Notice>}
      </section>
      <SheetFooter>
        {added ? (
          <Button type="outlined" onClick={() => panels.close(panelId)}>
            <Trans>Close</Trans>
          </Button>
        ) : (
          <>
            <Button type="outlined" disabled={busy} onClick={back}>
              <Trans>Cancel</Trans>
            </Button>
            <Button loading={busy} disabled={busy || !nameFits(name) || paused || archived} onClick={() => void add()}>
              <Trans>Add to Assets</Trans>
            </Button>
          </>
        )}
      </SheetFooter>
    </div>
  );
}
