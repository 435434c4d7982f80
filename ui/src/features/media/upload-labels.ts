// The labels and badge tones of a medium's upload state, and of the upload
// of its publication copy.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { Tone } from "../../kit";
import type { MediaRecord } from "./originals";
import type { UploadStatus } from "./publication-uploads";

export function publicationUploadLabel(mediumState: MediaRecord["state"] | undefined, upload: UploadStatus | undefined, form: "saved" | "draft"): string {
  const state = upload?.state;
  if (state === "checking" || state === "uploading" || mediumState === "transferring") return t`Uploading…`;
  if (state === "done" || mediumState === "accessible") return t`Uploaded`;
  if (state === "failed" || mediumState === "failed") return t`Upload failed`;
  if (state === "needs_file") return t`Needs the original file`;
  return form === "draft" ? t`Uploads when you save the post` : t`Not uploaded yet`;
}

export const uploadStateLabel = (state: MediaRecord["state"]): string => publicationUploadLabel(state, undefined, "saved");

export const uploadStateTone = (state: MediaRecord["state"]): Tone =>
  state === "accessible" ? "ok" : state === "failed" ? "bad" : state === "transferring" ? "info" : "neutral";
