// The platforms posts are published to, in the order they are listed, and
// which of a post's copies each one reads.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export const publishPlatforms = ["tiktok", "youtube", "facebook", "threads"] as const;
export type PublishPlatform = (typeof publishPlatforms)[number];

export const isPublishPlatform = (id: unknown): id is PublishPlatform => typeof id === "string" && (publishPlatforms as readonly string[]).includes(id);

export function platformName(id: PublishPlatform): string {
  switch (id) {
    case "tiktok":
      return t`TikTok`;
    case "youtube":
      return t`YouTube`;
    case "facebook":
      return t`Facebook`;
    case "threads":
      return t`Threads`;
  }
}

const copyKeys: Partial<Record<PublishPlatform, string>> = { tiktok: "tiktok", facebook: "facebook_page", threads: "threads" };

// YouTube has no copy of its own and always reads the shared one.
export function copyKeyFor(platform: PublishPlatform, postCopyKeys: readonly string[]): string {
  const key = copyKeys[platform];
  return key && postCopyKeys.includes(key) ? key : "shared";
}
