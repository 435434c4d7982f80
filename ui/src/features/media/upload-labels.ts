// The labels and badge tones of a medium's upload state.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import type { Tone } from "../../kit";
import type { MediaRecord } from "./originals";

export function uploadStateLabel(state: MediaRecord["state"]): string {
  switch (state) {
    case "transferring":
      return t`Uploading…`;
    case "failed":
      return t`Upload failed`;
    case "accessible":
      return t`Uploaded`;
    default:
      return t`Not uploaded yet`;
  }
}

export const uploadStateTone = (state: MediaRecord["state"]): Tone =>
  state === "accessible" ? "ok" : state === "failed" ? "bad" : state === "transferring" ? "info" : "neutral";
