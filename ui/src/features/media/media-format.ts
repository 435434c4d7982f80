// Short texts about a file's format and what the chosen platforms take of it.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { ApiError } from "../../api/client";
import { platformDisplayName } from "./platforms";

const SHORT_NAMES: Record<string, string> = {
  "image/jpeg": "JPEG",
  "image/png": "PNG",
  "image/webp": "WebP",
  "video/mp4": "MP4",
  "video/webm": "WebM",
};

export const shortTypeName = (type: string) => SHORT_NAMES[type] ?? (type.split("/")[1] ?? type).toUpperCase();

const MB = 1_048_576;
export function sizeAmount(size: number): string {
  if (size < MB) return `${Math.max(1, Math.round(size / 1024))} KB`;
  const mb = size / MB;
  return `${size < 10 * MB ? mb.toFixed(1) : Math.round(mb)} MB`;
}

export function mediaFormatSummary(type: string, size: number): string {
  const name = shortTypeName(type);
  const amount = sizeAmount(size);
  return type.startsWith("video/") ? t`${name} video · ${amount}` : t`${name} image · ${amount}`;
}

// The types each platform takes; a platform not listed takes them all.
const PLATFORM_TYPES: Record<string, readonly string[]> = {
  tiktok: ["image/jpeg", "image/webp", "video/mp4", "video/webm"],
  youtube: ["video/mp4", "video/webm"],
  facebook: ["image/jpeg", "image/png", "image/webp", "video/mp4"],
  threads: ["image/jpeg", "image/png", "video/mp4"],
};

function joinWithOr(names: string[]): string {
  if (names.length <= 1) return names.join("");
  const last = names[names.length - 1]!;
  const head = names.slice(0, -1).join(", ");
  return t`${head} or ${last}`;
}

export function mediaConversionWarning(type: string, platforms: readonly string[]): string {
  const refusing = [...new Set(platforms)].filter((p) => PLATFORM_TYPES[p] && !PLATFORM_TYPES[p].includes(type));
  if (refusing.length === 0) return "";
  const taken = [...new Set(refusing.flatMap((p) => PLATFORM_TYPES[p] ?? []))].filter((x) => refusing.every((p) => PLATFORM_TYPES[p]!.includes(x)));
  const name = shortTypeName(type);
  const channels = joinWithOr(refusing.map(platformDisplayName));
  const types = joinWithOr(taken.map(shortTypeName));
  const fix = taken.length > 0 ? t`Use ${types} files there.` : t`Use another file there.`;
  return t`${name} won’t post to ${channels}. ${fix}`;
}

const codeOf = (failure: unknown): string => {
  if (!(failure instanceof ApiError) || typeof failure.body !== "object" || failure.body === null) return "";
  const code = (failure.body as { error?: unknown }).error;
  return typeof code === "string" ? code : "";
};

// The text of a failed publishing or publication-copy call.
export function publicationErrorMessage(failure: unknown, platform?: string): string {
  const code = codeOf(failure);
  const where = platform ? platformDisplayName(platform) : "";
  if (code === "media_not_in_content") return t`This file is no longer part of the post. Refresh the post and review its media again.`;
  if (code === "media_unavailable") return t`Pellora no longer has this file. Choose the original file again to upload it.`;
  if (failure instanceof ApiError && failure.status === 429) return t`Too many uploads right now. Wait a moment, then try again.`;
  if (failure instanceof ApiError && failure.status >= 500)
    return where ? t`${where} or Pellora had a problem. Nothing was lost; try again.` : t`Pellora had a problem. Nothing was lost; try again.`;
  if (failure instanceof ApiError) return t`Pellora didn’t accept this file. Check it and try again.`;
  return t`Could not reach Pellora. Your file is kept; try again.`;
}
