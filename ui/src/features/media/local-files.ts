// Reading a file of this computer by its path, in the desktop app. The
// metadata comes from the fs plug-in; the bytes from a same-origin fetch of
// the shell's bulk path, as an ArrayBuffer, so that a 64 MiB video never
// crosses the bridge as Base64 text. Both apply the same scope: only files
// the person chose or dropped can be read.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { RefObject } from "react";
import { invoke } from "../../api/ipc";
import { askOpenDialog } from "../../app/native-dialog";
import { MEDIA_EXTENSIONS, MEDIA_SIZE_LIMIT, MediaCheckError, sniffMediaType } from "./file-checks";

interface FileInfo {
  isFile: boolean;
  size: number;
  mtime: number | null;
}

// The bulk path names the file by the Base64url form of its UTF-8 path, so
// that no decoding of the address can change which file is meant.
export function bulkReadAddress(path: string): string {
  const bytes = new TextEncoder().encode(path);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return `/__fs/read/${btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")}`;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? "media";
}

const missingText = () => t`The selected file is missing, empty, too large, or has a different size.`;

export async function readLocalFile(path: string, expectedSize?: number): Promise<File> {
  const info = await invoke<FileInfo>("plugin:fs|stat", { path }).catch(() => null);
  if (!info || !info.isFile || info.size <= 0 || info.size > MEDIA_SIZE_LIMIT || (expectedSize !== undefined && info.size !== expectedSize)) {
    throw new MediaCheckError(missingText());
  }
  const response = await fetch(bulkReadAddress(path)).catch(() => null);
  if (!response || !response.ok) throw new MediaCheckError(missingText());
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength !== info.size) throw new MediaCheckError(t`The selected file changed while it was being read.`);
  const type = sniffMediaType(new Uint8Array(bytes, 0, Math.min(16, bytes.byteLength))) ?? "";
  return new File([bytes], fileNameOf(path), { type, lastModified: info.mtime ?? Date.now() });
}

// The system's file dialog for one original, for the component `asker`:
// nothing in a browser, when the person cancels, or when the asker closed
// before the dialog answered or the file was read.
export async function chooseOriginalFile(asker: RefObject<boolean>, startPath?: string): Promise<{ file: File; path: string } | null> {
  const path = await askOpenDialog(asker, {
    title: t`Choose an original media file`,
    directory: false,
    defaultPath: startPath,
    filters: [{ name: t`Images and video`, extensions: MEDIA_EXTENSIONS }],
  });
  if (path === null) return null;
  const file = await readLocalFile(path);
  return asker.current ? { file, path } : null;
}
