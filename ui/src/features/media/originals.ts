// Where the original file of a medium lies on this computer, per person,
// project and medium, and the check that a remembered file is still the same.
import { isDesktopApp } from "../../api/ipc";
import { openDatabase } from "../../data/db/database";
import { forgetLocator, locatorPath, rememberLocator } from "../../data/db/locators";
import { checkSameMedia, DifferentFileError, type MediaIdentity } from "./file-checks";
import { readLocalFile } from "./local-files";

export interface MediaRecord extends MediaIdentity {
  id: string;
  projectId: string;
  originalName: string;
  state: "local_only" | "transferring" | "failed" | "accessible";
  version: number;
  inLibrary?: boolean;
  libraryArchived?: boolean;
  failure?: string;
  retryAfter?: string;
  references?: number;
  posts?: number;
  width?: number;
  height?: number;
  durationMs?: number;
}

export type OriginalIssue = "not_saved" | "changed" | "unavailable";
export type LocalOriginal = { file: File; issue: null } | { file: null; issue: OriginalIssue };

export async function rememberOriginal(accountId: string, projectId: string, mediaId: string, path: string | null | undefined): Promise<void> {
  if (!isDesktopApp() || !path) return;
  await rememberLocator(await openDatabase(), { accountId, projectId, mediaId }, path);
}

export async function forgetOriginal(accountId: string, projectId: string, mediaId: string): Promise<void> {
  if (!isDesktopApp()) return;
  await forgetLocator(await openDatabase(), { accountId, projectId, mediaId });
}

export async function savedOriginalPath(accountId: string, projectId: string, mediaId: string): Promise<string | undefined> {
  if (!isDesktopApp()) return undefined;
  return locatorPath(await openDatabase(), { accountId, projectId, mediaId });
}

export async function findSavedOriginal(accountId: string, medium: MediaRecord): Promise<LocalOriginal> {
  let path: string | undefined;
  try {
    path = await savedOriginalPath(accountId, medium.projectId, medium.id);
  } catch {
    path = undefined;
  }
  if (!path) return { file: null, issue: "not_saved" };
  try {
    const file = await readLocalFile(path, medium.size);
    return { file: (await checkSameMedia(file, medium)).file, issue: null };
  } catch (failure) {
    return { file: null, issue: failure instanceof DifferentFileError ? "changed" : "unavailable" };
  }
}
