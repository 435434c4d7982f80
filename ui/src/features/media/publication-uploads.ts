// The publication copies of a person's media: the copy of an original that
// the backend needs before it can publish a post. One store for the page; it
// belongs to one signed-in person at a time and starts empty for another.
import { useSyncExternalStore } from "react";
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { isDesktopApp } from "../../api/ipc";
import type { ApiOptions } from "../../api/client";
import { errorCode, mediaErrorText } from "../content/error-texts";
import { checkSameMedia, DifferentFileError } from "./file-checks";
import { publicationErrorMessage } from "./media-format";
import { findSavedOriginal, type MediaRecord } from "./originals";

export type UploadState = "checking" | "uploading" | "done" | "failed" | "needs_file";
export interface UploadStatus {
  state: UploadState;
  name: string;
  message?: string;
}
export interface UploadContext {
  accountId: string;
  request: <T>(path: string, options?: ApiOptions) => Promise<T>;
}

const TRANSFER_READS_MOST = 90;
const TRANSFER_READ_GAP_MS = 2000;

let person = "";
let statuses: ReadonlyMap<string, UploadStatus> = new Map();
const held = new Map<string, File>();
const running = new Set<string>();
const listeners = new Set<() => void>();
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const notify = () => listeners.forEach((listener) => listener());

function own(accountId: string) {
  if (person === accountId) return;
  person = accountId;
  statuses = new Map();
  held.clear();
  running.clear();
  notify();
}

function setStatus(id: string, status: UploadStatus) {
  const stored = statuses.get(id);
  if (stored && stored.state === status.state && stored.name === status.name && stored.message === status.message) return;
  statuses = new Map(statuses).set(id, status);
  notify();
}

const mediumPath = (id: string) => `/media/${encodeURIComponent(id)}`;

export async function uploadPublicationCopy(context: UploadContext, id: string, options: { verified?: File; quiet?: boolean } = {}): Promise<void> {
  own(context.accountId);
  if (running.has(id)) return;
  running.add(id);
  let name = statuses.get(id)?.name ?? t`Media`;
  const mine = () => person === context.accountId;
  const set = (state: UploadState, message?: string) => mine() && setStatus(id, { state, name, ...(message ? { message } : {}) });
  try {
    if (!options.quiet) set("checking");
    let medium = await context.request<MediaRecord>(mediumPath(id));
    name = medium.originalName || name;
    for (let reads = 0; medium.state === "transferring" && reads < TRANSFER_READS_MOST; reads++) {
      set("uploading");
      await pause(TRANSFER_READ_GAP_MS);
      if (!mine()) return;
      medium = await context.request<MediaRecord>(mediumPath(id));
    }
    if (medium.state === "accessible") return void set("done");
    if (medium.state === "transferring") return void set("failed", t`Still uploading from elsewhere. Try again in a moment.`);

    let file = options.verified ?? null;
    const kept = held.get(id);
    if (!file && kept) file = await checkSameMedia(kept, medium).then((checked) => checked.file, () => null);
    if (!file && isDesktopApp()) file = (await findSavedOriginal(context.accountId, medium)).file;
    if (!file) return void set("needs_file");

    set("uploading");
    await context.request(`${mediumPath(id)}/publication-file?version=${medium.version}`, {
      method: "PUT",
      body: file,
      headers: { "Content-Type": medium.mimeType },
    });
    if (!mine()) return;
    // The desktop app finds the original again by its remembered path; a
    // browser can't, so it keeps the file.
    if (isDesktopApp()) held.delete(id);
    else held.set(id, file);
    set("done");
  } catch (failure) {
    set("failed", errorCode(failure) === "media_not_in_content" ? publicationErrorMessage(failure) : mediaErrorText(failure));
  } finally {
    if (mine()) running.delete(id);
  }
}

export async function uploadPublicationCopies(context: UploadContext, ids: readonly string[]): Promise<void> {
  for (const id of new Set(ids)) await uploadPublicationCopy(context, id);
}

export async function uploadChosenOriginal(context: UploadContext, id: string, file: File): Promise<void> {
  own(context.accountId);
  try {
    const medium = await context.request<MediaRecord>(mediumPath(id));
    const checked = await checkSameMedia(file, medium);
    held.set(id, checked.file);
    await uploadPublicationCopy(context, id, { verified: checked.file });
  } catch (failure) {
    const text = failure instanceof DifferentFileError ? failure.message : mediaErrorText(failure);
    markNeedsOriginal(context.accountId, id, text);
  }
}

export function markNeedsOriginal(accountId: string, id: string, message: string) {
  own(accountId);
  setStatus(id, { state: "needs_file", name: statuses.get(id)?.name ?? t`Media`, message });
}

export function holdFile(accountId: string, id: string, file: File) {
  own(accountId);
  held.set(id, file);
}

export const heldFile = (accountId: string, id: string): File | undefined => (person === accountId ? held.get(id) : undefined);

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
const EMPTY: ReadonlyMap<string, UploadStatus> = new Map();
const statusesOf = (accountId: string) => (person === accountId ? statuses : EMPTY);
const doneCount = (accountId: string) => [...statusesOf(accountId).values()].filter((s) => s.state === "done").length;

// One status now, for code outside React.
export const publicationUploadStatus = (accountId: string, id: string) => statusesOf(accountId).get(id);

export const usePublicationUploads = (accountId: string) => useSyncExternalStore(subscribe, () => statusesOf(accountId));
export const usePublicationUploadsDone = (accountId: string) => useSyncExternalStore(subscribe, () => doneCount(accountId));
export const usePublicationUpload = (accountId: string, id: string) => useSyncExternalStore(subscribe, () => publicationUploadStatus(accountId, id));
