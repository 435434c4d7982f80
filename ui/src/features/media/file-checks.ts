// The checks every upload road applies to a file: one of five types,
// recognised by its leading bytes, nonempty and at most 64 MiB, and its
// SHA-256 fingerprint, which ties the file to the medium registered for it.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export const MEDIA_SIZE_LIMIT = 64 * 1024 * 1024;
export const acceptedMediaTypes = ["image/jpeg", "image/png", "image/webp", "video/mp4", "video/webm"] as const;
export type MediaType = (typeof acceptedMediaTypes)[number];
// What file fields and the file dialog offer.
export const MEDIA_ACCEPT = acceptedMediaTypes.join(",");
export const MEDIA_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "mp4", "webm"];

const startsWith = (bytes: Uint8Array, at: number, expected: readonly number[]) =>
  bytes.length >= at + expected.length && expected.every((b, i) => bytes[at + i] === b);
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

export function sniffMediaType(bytes: Uint8Array): MediaType | null {
  if (startsWith(bytes, 0, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(bytes, 0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (startsWith(bytes, 0, ascii("RIFF")) && startsWith(bytes, 8, ascii("WEBP"))) return "image/webp";
  if (startsWith(bytes, 4, ascii("ftyp"))) return "video/mp4";
  if (startsWith(bytes, 0, [0x1a, 0x45, 0xdf, 0xa3])) return "video/webm";
  return null;
}

// A failed check; its message is shown as it is wherever a check fails.
export class MediaCheckError extends Error {
  override name = "MediaCheckError";
}

// The chosen file is not the one the medium was registered with: told apart
// from other failures, since the screens then ask for the original.
export class DifferentFileError extends MediaCheckError {
  override name = "DifferentFileError";
  constructor() {
    super(t`This is a different file. The saved media identity was not changed; locate the original file.`);
  }
}

export interface CheckedFile {
  file: File;
  mimeType: MediaType;
  sha256: string;
}

// The identity a file must match (a medium or an asset).
export interface MediaIdentity {
  mimeType: string;
  size: number;
  sha256: string;
}

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export const sizeFailure = () => t`Choose a nonempty file no larger than 64 MiB.`;
export const typeFailure = () => t`Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.`;

export async function checkMediaFile(file: File): Promise<CheckedFile> {
  if (file.size === 0 || file.size > MEDIA_SIZE_LIMIT) throw new MediaCheckError(sizeFailure());
  const bytes = await file.arrayBuffer();
  const detected = sniffMediaType(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 16)));
  const declared = file.type;
  if (!detected || (declared !== "" && declared !== "application/octet-stream" && declared !== detected)) {
    throw new MediaCheckError(typeFailure());
  }
  const sha256 = await sha256Hex(bytes);
  const checked = declared === detected ? file : new File([bytes], file.name, { type: detected, lastModified: file.lastModified });
  return { file: checked, mimeType: detected, sha256 };
}

export async function checkSameMedia(file: File, medium: MediaIdentity): Promise<CheckedFile> {
  if (file.size !== medium.size) throw new DifferentFileError();
  const checked = await checkMediaFile(file);
  if (checked.mimeType !== medium.mimeType || checked.sha256 !== medium.sha256) throw new DifferentFileError();
  return checked;
}
