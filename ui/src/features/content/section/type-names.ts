// The names and descriptions of the three content types, in their order.
import { t } from "@lingui/core/macro";
import type { ContentType } from "../composer/composer-rules";

export function typeName(type: ContentType): string {
  if (type === "post") return t`Post`;
  if (type === "short_video") return t`Short video`;
  return t`Video`;
}

export function typeDescription(type: ContentType): string {
  if (type === "post") return t`Words, with or without photos.`;
  if (type === "short_video") return t`One vertical or square video.`;
  return t`One video of any shape or length, with a title and description.`;
}
