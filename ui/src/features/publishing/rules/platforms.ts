// The platforms posts are published to, in the order they are listed, and
// which of a post's copies each one reads.
import { platformShortName } from "../../channels/channel-texts";

export const publishPlatforms = ["tiktok", "youtube", "facebook", "threads"] as const;
export type PublishPlatform = (typeof publishPlatforms)[number];

export const isPublishPlatform = (id: unknown): id is PublishPlatform => typeof id === "string" && (publishPlatforms as readonly string[]).includes(id);

export const platformName = (id: PublishPlatform) => platformShortName(id);

const copyKeys: Partial<Record<PublishPlatform, string>> = { tiktok: "tiktok", facebook: "facebook_page", threads: "threads" };

// YouTube has no copy of its own and always reads the shared one.
export function copyKeyFor(platform: PublishPlatform, postCopyKeys: readonly string[]): string {
  const key = copyKeys[platform];
  return key && postCopyKeys.includes(key) ? key : "shared";
}
