// The channel rows the publish review shows for a post: one per destination
// account, grouped ticked / not ticked / can't take it, each with a note on
// how the platform takes the post.
import { lengthText, orientation, type CopyFacts, type Fix, type FitRow, type MediaFacts, type Orientation } from "../../content/composer/composer-rules";
import { publishPlatforms, type PublishPlatform } from "../rules/platforms";

export type Shape = Orientation;

export interface ChannelNote {
  code: string;
  count?: number;
  shape?: Shape;
  time?: string;
  because?: "long" | "landscape";
}

export type RowGroup = "ticked" | "unticked" | "blocked";
export type RowAction = Fix | "changeType";

export interface ChannelRow {
  id: string;
  provider: PublishPlatform;
  fit: FitRow;
  group: RowGroup;
  tickable: boolean;
  note: ChannelNote;
  actions: RowAction[];
}

// Only a video with a known, positive size has a shape.
export const shapeOf = (video: MediaFacts | undefined): Shape | undefined =>
  video && video.width! > 0 && video.height! > 0 ? orientation(video) : undefined;

const SHORT_MOST_MS = 180_000;

const sameCode = new Set(["needs_photo", "needs_video", "videos_only", "facebook_link_text_only", "facebook_one_media", "youtube_decides"]);

function shapeAndTime(video: MediaFacts | undefined): Pick<ChannelNote, "shape" | "time"> {
  const out: Pick<ChannelNote, "shape" | "time"> = {};
  const shape = shapeOf(video);
  const time = lengthText(video?.durationMs);
  if (shape) out.shape = shape;
  if (time) out.time = time;
  return out;
}

export function channelNote(provider: PublishPlatform, fit: FitRow | undefined, copy: CopyFacts, video?: MediaFacts): ChannelNote {
  const reason = fit?.reason;
  if (reason && sameCode.has(reason)) return { code: reason };
  if (reason === "facebook_one_photo") return { code: reason, count: copy.photos };
  if (reason === "not_in_type") return { code: provider === "threads" ? "threads_not_in_type" : "tiktok_not_in_type" };
  if (reason === "youtube_regular_video") {
    const length = video?.durationMs;
    if (length !== undefined && length > SHORT_MOST_MS) return { code: reason, because: "long", time: lengthText(length) };
    return shapeOf(video) === "landscape" ? { code: reason, because: "landscape" } : { code: reason };
  }
  if (reason === "youtube_short") return { code: reason, ...shapeAndTime(video) };
  const media = copy.photos + copy.videos + copy.other;
  switch (provider) {
    case "youtube":
      return copy.video === "short" ? { code: "short", ...shapeAndTime(video) } : { code: "youtube_video" };
    case "tiktok":
      return copy.videos > 0 ? { code: "tiktok_video" } : copy.photos > 0 ? { code: "tiktok_photos", count: copy.photos } : { code: "post" };
    case "facebook":
      if (copy.videos > 0) return { code: "facebook_video" };
      if (copy.photos > 0) return { code: "facebook_photo" };
      if (media > 0) return { code: "post" };
      return { code: copy.link ? "facebook_text_link" : "facebook_text" };
    case "threads":
      if (copy.videos > 0) return { code: "threads_video" };
      if (copy.photos >= 2) return { code: "threads_carousel", count: copy.photos };
      if (copy.photos === 1) return { code: "threads_photo" };
      return { code: media > 0 ? "post" : "threads_text" };
  }
}

export interface ChannelRowsInput {
  accounts: readonly { id: string; provider: PublishPlatform }[];
  fit: Partial<Record<PublishPlatform, FitRow>>;
  shared: CopyFacts;
  own: Partial<Record<PublishPlatform, CopyFacts>>;
  video?: MediaFacts;
  canEdit: boolean;
}

const groupOrder: RowGroup[] = ["ticked", "unticked", "blocked"];

export function channelRows({ accounts, fit, shared, own, video, canEdit }: ChannelRowsInput): ChannelRow[] {
  const rows = accounts.map((account, given) => {
    const row = fit[account.provider];
    // YouTube never has a copy of its own.
    const copy = (account.provider !== "youtube" && own[account.provider]) || shared;
    const group: RowGroup = row?.state === "disabled" ? "blocked" : (row?.tick ?? true) ? "ticked" : "unticked";
    const actions: RowAction[] = canEdit && row ? [...row.fixes, ...(row.changeType ? (["changeType"] as const) : [])] : [];
    const channel: ChannelRow = {
      id: account.id,
      provider: account.provider,
      fit: row ?? { state: "fit", reason: "fits", fixes: [], tick: true, changeType: false },
      group,
      tickable: row?.state !== "disabled",
      note: channelNote(account.provider, row, copy, account.provider === "youtube" ? video : undefined),
      actions,
    };
    return { channel, given };
  });
  const rank = (r: (typeof rows)[number]): [number, number, number] => [
    groupOrder.indexOf(r.channel.group),
    publishPlatforms.indexOf(r.channel.provider),
    r.given,
  ];
  return rows
    .sort((a, b) => {
      const [x, y] = [rank(a), rank(b)];
      return x[0] - y[0] || x[1] - y[1] || x[2] - y[2];
    })
    .map((r) => r.channel);
}

// The heading that goes before a row: only before the first of the not
// ticked and of the blocked rows.
export function groupHeading(rows: readonly ChannelRow[], index: number): "unticked" | "blocked" | null {
  const group = rows[index]!.group;
  if (group === "ticked" || (index > 0 && rows[index - 1]!.group === group)) return null;
  return group;
}
