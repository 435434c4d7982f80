// What the composer's screens say about its rules: the text of a channel's
// fit, the fixes, what a file rules out, the type a file suggests and the
// mismatch notices.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { formatLocale } from "../../../i18n/i18n";
import type { Block, ContentType, CopyFacts, Fix, FitRow, Lane, MismatchCode, SuggestWhy } from "./composer-rules";
import { typeName } from "../section/type-names";

export const andList = (names: readonly string[]) => new Intl.ListFormat(formatLocale(), { type: "conjunction" }).format(names);

export function fitText(lane: Lane, row: FitRow, type: ContentType, copy: CopyFacts): string {
  switch (row.reason) {
    case "fits":
      if (lane === "youtube") return type === "short_video" ? t`Short` : t`Video`;
      if (lane === "tiktok") return copy.videos > 0 ? t`Video` : t`Photo post`;
      if (copy.videos > 0) return t`Video post`;
      if (copy.photos > 0 || copy.other > 0) return t`Photo post`;
      return lane === "facebook" && copy.link ? t`Text post with link preview` : t`Text post`;
    case "needs_photo":
      return t`Needs a photo. Add one and TikTok is ticked too.`;
    case "needs_video":
      return t`Needs a video. Add one and it is ticked too.`;
    case "videos_only":
      return t`Takes videos only`;
    case "facebook_link_text_only":
      return copy.videos > 0
        ? t`Facebook only takes a link on a text post. Remove the link to post here.`
        : t`Facebook only takes a link on a text post. Remove the link, or the photo, to post here.`;
    case "facebook_one_photo": {
      const count = copy.photos;
      return t`Facebook takes one photo per post for now. This post has ${count}.`;
    }
    case "facebook_one_media":
      return t`Facebook takes one photo or one video per post, not several.`;
    case "not_in_type":
      return lane === "tiktok" ? t`Takes it as a TikTok video. Tick it to post there too.` : t`Takes it as a video post. Tick it to post there too.`;
    case "youtube_regular_video":
      return t`YouTube will show this as a regular video, not a Short.`;
    case "youtube_short":
      return t`YouTube will show this as a Short.`;
    case "youtube_decides":
      return t`YouTube decides from the file whether this is a Short`;
  }
}

export function fixLabel(fix: Fix): string {
  switch (fix) {
    case "addPhoto":
      return t`Add photo`;
    case "addVideo":
      return t`Add a video`;
    case "removeLink":
      return t`Remove the link`;
    case "changePhotos":
      return t`Change the photos`;
  }
}

// The chooser names what a file rules out; the change-type sheet also says
// what to do about it.
export function blockText(block: Block, where: "chooser" | "sheet"): string {
  switch (block) {
    case "has_video":
      return where === "sheet" ? t`Takes words and photos, not a video. Remove the video first, or start a new post.` : t`Takes words and photos, not a video.`;
    case "has_photos":
      return where === "sheet" ? t`Takes one video, not photos. Remove the photos first.` : t`Takes one video, not photos.`;
    case "several_videos":
      return t`Takes one video. Keep one and remove the others first.`;
    case "landscape":
      return t`Takes a vertical or square video. This one is landscape.`;
  }
}

export function suggestionText(why: SuggestWhy): string {
  switch (why) {
    case "photo":
      return t`That fits a post, so it is chosen for you.`;
    case "short":
      return t`That fits a short video, so it is chosen for you.`;
    case "landscape":
      return t`That fits a video, so it is chosen for you.`;
    case "long":
      return t`It is longer than 3:00, so it is a video, chosen for you.`;
    case "unknown":
      return t`Its shape and length aren’t known yet, so Video is chosen for you.`;
  }
}

export function mismatchTexts(code: MismatchCode, type: ContentType, switchTo?: ContentType): { title: string; text: string } {
  switch (code) {
    case "short_is_landscape":
      return {
        title: t`This file is a video, not a short video`,
        text: t`It is landscape. A short video is vertical or square. Switch the post to Video, or choose another file. Nothing is cropped or converted.`,
      };
    case "post_has_video":
      return { title: t`A post doesn’t take a video`, text: t`Remove the video, or change the type to Short video or Video. Nothing is cropped or converted.` };
    case "several_videos":
      return { title: t`This post holds one video`, text: t`Keep one video and remove the others. Each video can be its own post.` };
    case "photos_in_video":
      return {
        title: type === "short_video" ? t`A short video takes one video, not photos` : t`A video takes one video, not photos`,
        text: switchTo ? t`Remove the photos, or switch the post to Post.` : t`Remove the photos to keep this type.`,
      };
  }
}

export function switchLabel(target: ContentType): string {
  const name = typeName(target);
  return t`Switch to ${name}`;
}
