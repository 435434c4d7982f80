// Short texts about a file's format and what the chosen platforms take of it.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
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
export const platformMediaTypes: Readonly<Record<string, readonly string[]>> = {
  tiktok: ["image/jpeg", "image/webp", "video/mp4", "video/webm"],
  youtube: ["video/mp4", "video/webm"],
  facebook: ["image/jpeg", "image/png", "video/mp4"],
  threads: ["image/jpeg", "image/png", "video/mp4"],
};

export const platformTakes = (platform: string, type: string) => platformMediaTypes[platform]?.includes(type) ?? true;

export function joinWithOr(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  const last = names[names.length - 1]!;
  const head = names.slice(0, -1).join(", ");
  return t`${head} or ${last}`;
}

// The fix names the types of the same kind that every refusing platform takes.
export function mediaConversionWarning(type: string, platforms: readonly string[]): string {
  const refusing = [...new Set(platforms)].filter((p) => !platformTakes(p, type));
  if (refusing.length === 0) return "";
  const video = type.startsWith("video/");
  const kind = video ? "video/" : "image/";
  const taken = platformMediaTypes[refusing[0]!]!.filter((x) => x.startsWith(kind) && refusing.every((p) => platformTakes(p, x)));
  const name = shortTypeName(type);
  const channels = joinWithOr(refusing.map(platformDisplayName));
  const types = joinWithOr(taken.map(shortTypeName));
  const fix = taken.length === 0 ? (video ? t`Use a different video.` : t`Use a video instead.`) : video ? t`Use ${types}.` : t`Use ${types} photos.`;
  return t`${name} won’t post to ${channels}. ${fix}`;
}

// Publishing copies share the publishing screens' error texts.
export { publicationErrorMessage } from "../publishing/sheet/publication-errors";
