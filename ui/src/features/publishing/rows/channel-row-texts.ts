// What a channel row of the publish review says.
import { plural, t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import type { ChannelNote, Shape } from "./channel-rows";

export function shapeWord(shape: Shape): string {
  switch (shape) {
    case "landscape":
      return t`landscape`;
    case "square":
      return t`square`;
    case "vertical":
      return t`vertical`;
  }
}

export function channelNoteText(note: ChannelNote): string {
  const count = note.count ?? 0;
  const time = note.time ?? "";
  const shape = note.shape ? shapeWord(note.shape) : "";
  const sized = note.shape !== undefined && note.time !== undefined;
  switch (note.code) {
    case "short":
      return sized ? t`Short · ${shape} and ${time}, so YouTube shows it as a Short` : t`Short`;
    case "youtube_video":
    case "tiktok_video":
      return t`Video`;
    case "tiktok_photos":
      return plural(count, { one: "Photo post · # photo", other: "Photo post · # photos" });
    case "facebook_video":
      return t`Page video · public`;
    case "facebook_photo":
      return t`Photo post · public`;
    case "facebook_text_link":
      return t`Text post with link preview · public`;
    case "facebook_text":
      return t`Text post · public`;
    case "threads_video":
      return t`Video post`;
    case "threads_carousel":
      return plural(count, { one: "Carousel · # photo", other: "Carousel · # photos" });
    case "threads_photo":
      return t`Photo post`;
    case "threads_text":
      return t`Text post`;
    case "needs_photo":
      return t`Needs a photo: TikTok takes photo posts, not text.`;
    case "needs_video":
      return t`Needs a video.`;
    case "videos_only":
      return t`Takes videos only`;
    case "facebook_link_text_only":
      return t`Facebook only takes a link on a text post.`;
    case "facebook_one_photo":
      return t`Facebook takes one photo per post for now. This post has ${count}.`;
    case "facebook_one_media":
      return t`Facebook takes one photo or one video per post, not several.`;
    case "tiktok_not_in_type":
      return t`Takes it as a TikTok video. Tick it to post there too.`;
    case "threads_not_in_type":
      return t`Takes it as a video post. Tick it to post there too.`;
    case "youtube_decides":
      return t`YouTube decides from the file whether this is a Short`;
    case "youtube_regular_video":
      if (note.because === "long" && note.time) return t`YouTube will show this as a regular video, not a Short. A Short is up to 3:00; this one is ${time}.`;
      if (note.because === "landscape") return t`YouTube will show this as a regular video, not a Short. A Short is vertical or square; this one is landscape.`;
      return t`YouTube will show this as a regular video, not a Short.`;
    case "youtube_short":
      return sized ? t`YouTube will show this as a Short: it is ${shape} and ${time}.` : t`YouTube will show this as a Short.`;
    default:
      return t`Takes this post`;
  }
}

export const groupHeadingText = (group: "unticked" | "blocked") => (group === "unticked" ? t`Not ticked for you` : t`Can’t take this post`);
