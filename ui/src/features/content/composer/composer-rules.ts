// The composer's rules: what each content type holds, the facts of a medium,
// which types a set of media allows, the type suggested for a file, the type
// lock, and how a post fits each publishing platform. Pure functions; the
// screens and the publish sheet evaluate them.

export const CONTENT_TYPES = ["post", "short_video", "video"] as const;
export type ContentType = (typeof CONTENT_TYPES)[number];
export type TypeSource = "chosen" | "inferred";
export const LANES = ["tiktok", "youtube", "facebook", "threads"] as const;
export type Lane = (typeof LANES)[number];

export const isContentType = (v: unknown): v is ContentType => typeof v === "string" && (CONTENT_TYPES as readonly string[]).includes(v);

export interface MediaFacts {
  kind: "image" | "video" | "other";
  width?: number;
  height?: number;
  durationMs?: number;
}

const positive = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

export function mediaFacts(record: { mimeType?: unknown; width?: unknown; height?: unknown; durationMs?: unknown }): MediaFacts {
  const type = typeof record.mimeType === "string" ? record.mimeType : "";
  const kind = type.startsWith("image/") ? "image" : type.startsWith("video/") ? "video" : "other";
  const facts: MediaFacts = { kind };
  const width = positive(record.width);
  const height = positive(record.height);
  const durationMs = positive(record.durationMs);
  if (width !== undefined) facts.width = width;
  if (height !== undefined) facts.height = height;
  if (durationMs !== undefined) facts.durationMs = durationMs;
  return facts;
}

export const factsComplete = (f: MediaFacts) =>
  f.kind !== "video" || (f.width !== undefined && f.height !== undefined && f.durationMs !== undefined);

export type Orientation = "landscape" | "square" | "vertical";
export function orientation(f: MediaFacts): Orientation | undefined {
  if (f.width === undefined || f.height === undefined) return undefined;
  return f.width > f.height ? "landscape" : f.width === f.height ? "square" : "vertical";
}

export type VideoShape = "regular" | "short" | "unknown";
const SHORT_MOST_MS = 180_000;
export function videoShape(f: MediaFacts): VideoShape {
  const sized = f.width !== undefined && f.height !== undefined;
  if ((sized && f.width! > f.height!) || (f.durationMs !== undefined && f.durationMs > SHORT_MOST_MS)) return "regular";
  if (sized && f.durationMs !== undefined) return "short";
  return "unknown";
}

export function lengthText(ms: number | undefined): string | undefined {
  if (ms === undefined || !Number.isFinite(ms) || ms < 0) return undefined;
  const total = Math.round(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// One copy of the post, as the fit sees it; media with unknown facts count as other.
export interface CopyFacts {
  photos: number;
  videos: number;
  other: number;
  link: boolean;
  video?: VideoShape;
}

export function copyFacts(media: readonly (MediaFacts | undefined)[], linkUrl?: string): CopyFacts {
  const known = media.filter((f): f is MediaFacts => f !== undefined);
  const videos = known.filter((f) => f.kind === "video");
  const photos = known.filter((f) => f.kind === "image").length;
  const facts: CopyFacts = { photos, videos: videos.length, other: media.length - photos - videos.length, link: (linkUrl ?? "").trim() !== "" };
  if (videos.length === 1) facts.video = videoShape(videos[0]!);
  else if (videos.length > 1) facts.video = "unknown";
  return facts;
}

export function inferContentType(shared: readonly (MediaFacts | undefined)[]): ContentType {
  const videos = shared.filter((f) => f?.kind === "video") as MediaFacts[];
  if (videos.length === 0) return "post";
  return videos.length === 1 && videoShape(videos[0]!) === "short" ? "short_video" : "video";
}

export interface FieldRules {
  link: boolean;
  title: "hidden" | "optional" | "required";
  titleHint: "photo" | "youtube" | "video";
  body: "caption" | "description";
  shortReminder: boolean;
  maxMedia: number;
}

// `photos`: the copy has a photo or a medium whose facts are still unknown.
export function fieldRules(type: ContentType, source: TypeSource, copy: { photos: boolean; link: boolean; title: boolean }): FieldRules {
  const one = source === "chosen" ? 1 : 10;
  if (type === "post")
    return { link: true, title: copy.photos || copy.title ? "optional" : "hidden", titleHint: "photo", body: "caption", shortReminder: false, maxMedia: 10 };
  if (type === "short_video")
    return { link: copy.link, title: "optional", titleHint: "youtube", body: "caption", shortReminder: true, maxMedia: one };
  return { link: copy.link, title: source === "chosen" ? "required" : "optional", titleHint: "video", body: "description", shortReminder: false, maxMedia: one };
}

export type MismatchCode = "post_has_video" | "photos_in_video" | "several_videos" | "short_is_landscape";
export interface Mismatch {
  code: MismatchCode;
  switchTo?: ContentType;
}

function counts(media: readonly (MediaFacts | undefined)[]) {
  const known = media.filter((f): f is MediaFacts => f !== undefined);
  const videos = known.filter((f) => f.kind === "video");
  return {
    photos: known.filter((f) => f.kind === "image").length,
    videos: videos.length,
    landscape: videos.length === 1 && orientation(videos[0]!) === "landscape",
  };
}

export function typeMismatch(type: ContentType, source: TypeSource, media: readonly (MediaFacts | undefined)[]): Mismatch | null {
  if (source !== "chosen") return null;
  const c = counts(media);
  if (type === "post") return c.videos > 0 ? { code: "post_has_video" } : null;
  if (c.photos > 0) return c.videos === 0 ? { code: "photos_in_video", switchTo: "post" } : { code: "photos_in_video" };
  if (c.videos > 1) return { code: "several_videos" };
  if (type === "short_video" && c.landscape) return { code: "short_is_landscape", switchTo: "video" };
  return null;
}

export type Block = "has_video" | "has_photos" | "several_videos" | "landscape";
export function typeBlocks(media: readonly (MediaFacts | undefined)[]): Record<ContentType, Block | null> {
  const c = counts(media);
  const videoBlock: Block | null = c.photos > 0 ? "has_photos" : c.videos > 1 ? "several_videos" : null;
  return {
    post: c.videos > 0 ? "has_video" : null,
    short_video: videoBlock ?? (c.landscape ? "landscape" : null),
    video: videoBlock,
  };
}

export type SuggestWhy = "photo" | "short" | "landscape" | "long" | "unknown";
export function suggestType(f: MediaFacts | undefined): { type: ContentType; why: SuggestWhy } | null {
  if (!f) return null;
  if (f.kind === "image") return { type: "post", why: "photo" };
  if (f.kind !== "video") return null;
  const shape = videoShape(f);
  if (shape === "short") return { type: "short_video", why: "short" };
  if (orientation(f) === "landscape") return { type: "video", why: "landscape" };
  return { type: "video", why: shape === "regular" ? "long" : "unknown" };
}

export type TypeLock = "open" | "checking" | "locked";
// historyJobs: undefined while the impact is read, null when the answer had no number.
export function typeLockState(input: { saved: boolean; historyJobs?: number | null; failed: boolean; refused: boolean }): TypeLock {
  if (input.refused) return "locked";
  if (!input.saved) return "open";
  if (input.failed) return "open";
  if (input.historyJobs === undefined) return "checking";
  return typeof input.historyJobs === "number" && input.historyJobs > 0 ? "locked" : "open";
}

export type Fix = "addPhoto" | "addVideo" | "removeLink" | "changePhotos";
export type FitReason =
  | "fits"
  | "needs_photo"
  | "needs_video"
  | "videos_only"
  | "facebook_link_text_only"
  | "facebook_one_photo"
  | "facebook_one_media"
  | "not_in_type"
  | "youtube_regular_video"
  | "youtube_short"
  | "youtube_decides";
export interface FitRow {
  state: "fit" | "note" | "disabled";
  reason: FitReason;
  fixes: Fix[];
  tick: boolean;
  changeType: boolean;
}

const fit = (): FitRow => ({ state: "fit", reason: "fits", fixes: [], tick: true, changeType: false });
const note = (reason: FitReason, unlocked: boolean, tick = false): FitRow => ({ state: "note", reason, fixes: [], tick, changeType: !tick && unlocked });
const disabled = (reason: FitReason, fixes: Fix[]): FitRow => ({ state: "disabled", reason, fixes, tick: false, changeType: false });

export interface FitInput {
  type: ContentType;
  shared: CopyFacts;
  own?: Partial<Record<"tiktok" | "facebook" | "threads", CopyFacts>>;
  unlocked: boolean;
}

// The copy a lane reads: its own when the post has one, else the shared one.
export function laneCopy(input: FitInput, lane: Lane): CopyFacts {
  return lane === "youtube" ? input.shared : (input.own?.[lane] ?? input.shared);
}

export function fitChannels(input: FitInput): Record<Lane, FitRow> {
  const { type, unlocked } = input;
  const media = (c: CopyFacts) => c.photos + c.videos + c.other;

  const tiktok = (): FitRow => {
    const c = laneCopy(input, "tiktok");
    if (type === "post") {
      if (c.photos > 0 || c.other > 0) return fit();
      if (c.videos > 0) return note("not_in_type", unlocked);
      return disabled("needs_photo", ["addPhoto"]);
    }
    if (media(c) === 0) return disabled("needs_video", ["addVideo"]);
    if (type === "short_video" && (c.videos > 0 || c.other > 0)) return fit();
    return note("not_in_type", unlocked);
  };

  const youtube = (): FitRow => {
    const c = input.shared;
    if (type === "post") return disabled("videos_only", []);
    if (c.videos === 0 && c.other === 0) return disabled("needs_video", ["addVideo"]);
    const shape = c.video ?? "unknown";
    if (shape === "unknown") return note("youtube_decides", unlocked, true);
    if ((type === "short_video" && shape === "short") || (type === "video" && shape === "regular")) return fit();
    return note(type === "short_video" ? "youtube_regular_video" : "youtube_short", unlocked);
  };

  const facebook = (): FitRow => {
    const c = laneCopy(input, "facebook");
    const count = media(c);
    if (c.link && count > 0) return disabled("facebook_link_text_only", c.photos === count ? ["removeLink", "changePhotos"] : ["removeLink"]);
    if (c.photos >= 2 && c.photos === count) return disabled("facebook_one_photo", ["changePhotos"]);
    if (count > 1) return disabled("facebook_one_media", ["changePhotos"]);
    return fit();
  };

  const threads = (): FitRow => (type === "video" ? note("not_in_type", unlocked) : fit());

  return { tiktok: tiktok(), youtube: youtube(), facebook: facebook(), threads: threads() };
}
