// The content record as the interface reads it: the item, its numbered
// revisions and the copies of each revision per channel.
import { t } from "@lingui/core/macro";
import type { ContentType, TypeSource } from "./composer/composer-rules";

export interface MediaRef {
  mediaId: string;
  altText?: string;
}
export interface Copy {
  body: string;
  media: MediaRef[];
  publicTitle?: string;
  linkUrl?: string;
}
export type Variants = Record<string, Copy>;

export interface Revision {
  id: string;
  number: number;
  internalTitle: string;
  contentType?: ContentType;
  contentTypeSource?: TypeSource;
  variants: Variants;
}

export interface ContentRecord {
  id: string;
  projectId: string;
  version: number;
  updatedAt: string;
  archivedAt: string | null;
  sessionId?: string;
  contentType?: ContentType;
  contentTypeSource?: TypeSource;
  currentRevisionId: string;
  currentRevision: Revision;
  reviews: { variantKey: string; revisionId?: string }[];
  labels: string[];
  [field: string]: unknown;
}

export interface ContentListItem {
  id: string;
  internalTitle: string;
  updatedAt: string;
  thumbMediaId?: string;
  contentType?: string;
  labels: string[];
  archivedAt: string | null;
  reviewRecorded: boolean;
}

export const VARIANT_KEYS = ["shared", "tiktok", "facebook_page", "threads", "x"] as const;

export function variantLabel(key: string): string {
  switch (key) {
    case "shared":
      return t`All channels`;
    case "tiktok":
      return "TikTok";
    case "facebook_page":
      return "Facebook Page";
    case "threads":
      return "Threads";
    case "x":
      return "X";
    default:
      return key;
  }
}

export const emptyVariants = (): Variants => ({ shared: { body: "", media: [] } });
