// Saving what an agent showed into the project: the file is fetched from the
// app (a page as its picture, anything else as its bytes), uploaded as an
// asset, made a content draft when asked, and the save recorded in the
// session. One save keeps its asset id and draft mutation id across retries,
// so a retry of the same file registers, uploads and drafts nothing twice.
import { t } from "@lingui/core/macro";
import { commandErrorText } from "../../../app/helpers";
import { mediaErrorText } from "../../content/error-texts";
import { readSavedRecord } from "../../../api/saved-record";
import { registerAsset, uploadAssetFile, type AssetRecord, type Request } from "../../assets/asset-calls";
import { checkMediaFile } from "../../media/file-checks";
import { SessionCommands } from "../commands";
import type { PanelView } from "../types";
import type { Viewport } from "./FileView";
import { chosenFile, fileNameOf, itemFileOf, pagePictureName, type SaveAs } from "./save-rules";

// What is saved: a view, or one image of an images view's job.
export interface SaveTarget {
  sessionId: string;
  projectId: string;
  userId: string;
  view: PanelView;
  item: number | null;
  viewport: Viewport;
}

export interface FetchedFile {
  file: File;
  sha256: string;
  // The view's updatedAt when it was fetched, reported as the save's version.
  version: number;
  // The chosen image's file, to tell whether a changed job changed it.
  itemFile: string | null;
}

export interface SaveChoice {
  title: string;
  caption: string;
  saveAs: SaveAs;
}

// What one save has done so far; kept between its attempts.
export interface SaveProgress {
  assetId: string;
  sha256: string;
  asset: AssetRecord | null;
  mutationId: string;
  contentId: string | null;
  recorded: boolean;
}

export class SaveError extends Error {
  override name = "SaveError";
}

export const saveErrorText = (failure: unknown) => (failure instanceof Error ? mediaErrorText(failure) : commandErrorText(failure));

const versionOf = (view: PanelView) => (typeof view.updatedAt === "number" ? view.updatedAt : 0);

function fileNameFor(view: PanelView, item: number | null): string {
  if (view.kind === "page") return pagePictureName(view.name);
  return fileNameOf(chosenFile(view, item)) || "file";
}

export async function fetchTarget(target: SaveTarget): Promise<FetchedFile> {
  const { sessionId, view, item } = target;
  const bytes =
    view.kind === "page" ? await SessionCommands.exportView(sessionId, view.id, target.viewport) : await SessionCommands.viewFile(sessionId, view.id, item);
  const checked = await checkMediaFile(new File([bytes], fileNameFor(view, item)));
  return { file: checked.file, sha256: checked.sha256, version: versionOf(view), itemFile: itemFileOf(view, item) };
}

export function newProgress(fetched: FetchedFile): SaveProgress {
  return { assetId: crypto.randomUUID(), sha256: fetched.sha256, asset: null, mutationId: crypto.randomUUID(), contentId: null, recorded: false };
}

// The view as the session holds it now; a view that is gone fails the save.
async function currentView(target: SaveTarget): Promise<PanelView> {
  const session = await SessionCommands.get(target.sessionId);
  const view = session.views.find((held) => held.id === target.view.id);
  if (!view) throw new SaveError(t`This view is no longer in the session.`);
  return view;
}

// The file to save: the fetched one while the view (or its chosen image)
// is unchanged, else fetched again.
async function freshFile(target: SaveTarget, fetched: FetchedFile): Promise<FetchedFile> {
  const view = await currentView(target);
  const version = versionOf(view);
  if (version === fetched.version) return fetched;
  if (target.item !== null && itemFileOf(view, target.item) === fetched.itemFile) return { ...fetched, version };
  return fetchTarget({ ...target, view });
}

// How many saves run now. Signing out or restarting cuts a save wherever it
// stands (an asset left without its file, a stray draft), so both wait on it.
let running = 0;

export const sessionPageSaving = (): boolean => running > 0;

// Runs (or resumes) the save; `progress` is updated as each step lands.
// Answers the file that was saved, which may have been fetched again.
export async function saveToProject(request: Request, target: SaveTarget, held: FetchedFile, choice: SaveChoice, progress: SaveProgress): Promise<FetchedFile> {
  running++;
  try {
    return await saveSteps(request, target, held, choice, progress);
  } finally {
    running--;
  }
}

async function saveSteps(request: Request, target: SaveTarget, held: FetchedFile, choice: SaveChoice, progress: SaveProgress): Promise<FetchedFile> {
  const fetched = await freshFile(target, held);
  if (fetched.sha256 !== progress.sha256) {
    // Another file now: what was registered for the old one goes.
    await dropAbandoned(request, { ...progress });
    Object.assign(progress, newProgress(fetched));
  }
  const title = choice.title.trim();
  if (!progress.asset) {
    progress.asset = await registerAsset(request, target.projectId, {
      id: progress.assetId,
      originalName: fetched.file.name,
      name: title,
      mimeType: fetched.file.type,
      size: fetched.file.size,
      sha256: fetched.sha256,
      sessionId: target.sessionId,
    });
  }
  const uploaded = await uploadAssetFile(request, progress.asset.id, fetched.file, () => true);
  if (uploaded) progress.asset = uploaded;
  if (progress.asset.name !== title) {
    progress.asset = await request<AssetRecord>(`/assets/${encodeURIComponent(progress.asset.id)}`, {
      method: "PUT",
      body: JSON.stringify({ version: progress.asset.version, name: title }),
      read: readSavedRecord,
    });
  }
  if (choice.saveAs === "draft" && !progress.contentId) {
    const content = await request<{ id: string }>(`/projects/${encodeURIComponent(target.projectId)}/content`, {
      method: "POST",
      body: JSON.stringify({
        internalTitle: title,
        variants: { shared: { body: choice.caption, media: [{ mediaId: progress.asset.id, altText: "" }] } },
        mutationId: progress.mutationId,
      }),
      read: readSavedRecord,
    });
    progress.contentId = content.id;
  }
  await SessionCommands.saved({
    sessionId: target.sessionId,
    userId: target.userId,
    viewId: target.view.id,
    assetId: progress.asset.id,
    title,
    version: fetched.version,
    contentId: choice.saveAs === "draft" ? progress.contentId : null,
    item: target.item,
  });
  progress.recorded = true;
  return fetched;
}

// An asset registered by a save that was then given up is deleted again;
// one a draft already uses stays (the backend refuses), as does any failure.
export async function dropAbandoned(request: Request, progress: SaveProgress | null): Promise<void> {
  const asset = progress?.asset;
  if (!asset || progress.recorded) return;
  await request(`/assets/${encodeURIComponent(asset.id)}`, { method: "DELETE", body: JSON.stringify({ version: asset.version, name: asset.name }) }).catch(
    () => undefined,
  );
}
