// The two backend calls every road into Assets shares: registering a file's
// identity as an asset (recognising an earlier attempt whose answer was
// lost) and uploading the asset's file when the backend has no copy yet.
import type { ApiOptions } from "../../api/client";
import { readSavedRecord } from "../../api/saved-record";
import type { MediaRecord } from "../media/originals";

export interface AssetRecord {
  id: string;
  projectId: string;
  name: string;
  mimeType: string;
  size: number;
  sha256: string;
  state: MediaRecord["state"];
  archived: boolean;
  version: number;
  mediaVersion: number;
  failure?: string;
  retryAfter?: string;
  sessionId?: string;
}

export interface Registration {
  id: string;
  originalName: string;
  name: string;
  mimeType: string;
  size: number;
  sha256: string;
  sessionId?: string;
}

export type Request = <T>(path: string, options?: ApiOptions) => Promise<T>;

const assetPath = (id: string) => `/assets/${encodeURIComponent(id)}`;

export async function registerAsset(request: Request, projectId: string, registration: Registration): Promise<AssetRecord> {
  try {
    return await request<AssetRecord>(`/projects/${encodeURIComponent(projectId)}/assets`, { method: "POST", body: JSON.stringify(registration), read: readSavedRecord });
  } catch (failure) {
    // The backend may have stored the asset although its answer never
    // arrived, or refuse a repeat of a registration it holds: read it back.
    const stored = await request<AssetRecord>(assetPath(registration.id)).catch(() => null);
    if (stored && stored.projectId === projectId && stored.sha256 === registration.sha256 && stored.size === registration.size) return stored;
    throw failure;
  }
}

export async function uploadAssetFile(request: Request, assetId: string, file: Blob, stillWanted: (asset: AssetRecord) => boolean): Promise<AssetRecord | null> {
  const asset = await request<AssetRecord>(assetPath(assetId));
  if (!stillWanted(asset)) return null;
  if (asset.state !== "accessible") {
    await request(`/media/${encodeURIComponent(asset.id)}/file?version=${asset.mediaVersion}`, {
      method: "PUT",
      body: file,
      headers: { "Content-Type": asset.mimeType },
    });
  }
  return request<AssetRecord>(assetPath(assetId));
}
