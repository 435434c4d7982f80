// Each platform's post settings, their defaults built from the post's copy,
// the consent wording versions a publish request carries, and the store of
// one platform pane, in which any edit withdraws the person's consent.
import type { PublishPlatform } from "./platforms";
import type { TikTokSettings } from "./tiktok-settings";

export const consentTextVersions: Readonly<Record<PublishPlatform, string>> = {
  facebook: "facebook-page-post-2026-11-27",
  tiktok: "tiktok-direct-post-2026-10-14",
  threads: "threads-post-2026-10-16",
  youtube: "youtube-upload-2026-11-27",
};
export const presetTextVersion = "consent-preset-2026-11-18";

// The copy of the post a platform reads (its own variant or the shared one).
export interface PostCopy {
  body: string;
  publicTitle?: string | null;
  linkUrl?: string | null;
  media: readonly { kind: "image" | "video" | "other"; altText?: string | null }[];
}

const hasVideo = (copy: PostCopy) => copy.media.some((m) => m.kind === "video");
const hasPhoto = (copy: PostCopy) => copy.media.some((m) => m.kind === "image");

export interface FacebookSettings {
  format: "text" | "photo" | "video";
  message: string;
  link?: string;
  title?: string;
}

export function facebookDefaults(copy: PostCopy): FacebookSettings {
  const format = hasVideo(copy) ? "video" : hasPhoto(copy) ? "photo" : "text";
  const settings: FacebookSettings = { format, message: copy.body };
  if (copy.linkUrl) settings.link = copy.linkUrl;
  if (format === "video" && copy.publicTitle) settings.title = copy.publicTitle;
  return settings;
}

// What is sent: a blank link or title is left out rather than sent empty.
export function facebookPayload(settings: FacebookSettings): FacebookSettings {
  const { link, title, ...rest } = settings;
  const out: FacebookSettings = { ...rest };
  if (link?.trim()) out.link = link.trim();
  if (title?.trim()) out.title = title.trim();
  return out;
}

// Nothing is chosen for the person: privacy stays unset and every
// interaction off until they decide.
export function tiktokDefaults(copy: PostCopy): TikTokSettings {
  const common = { privacyLevel: null, allowComment: false, commercial: null, aiGenerated: false };
  if (hasVideo(copy)) return { format: "video", caption: copy.body, allowDuet: false, allowStitch: false, ...common };
  return { format: "photos", title: copy.publicTitle ?? "", description: copy.body, autoAddMusic: false, coverIndex: 0, ...common };
}

export type ThreadsReplyControl = "everyone" | "accounts_you_follow" | "mentioned_only";

export interface ThreadsSettings {
  format: "text" | "photo" | "video" | "photos";
  text: string;
  replyControl: ThreadsReplyControl;
  altText: (string | null)[];
}

export function threadsDefaults(copy: PostCopy): ThreadsSettings {
  const { media } = copy;
  const format = media.length === 0 ? "text" : media.length > 1 ? "photos" : media[0]!.kind === "video" ? "video" : "photo";
  return { format, text: copy.body, replyControl: "everyone", altText: media.map((m) => m.altText?.trim() || null) };
}

export interface YouTubeSettings {
  title: string;
  description: string;
  privacyStatus: "private" | "unlisted" | "public" | null;
  madeForKids: boolean | null;
  syntheticMedia: boolean | null;
  notifySubscribers: boolean;
  categoryId?: string;
}

export function youtubeDefaults(copy: PostCopy, fallbackTitle: string): YouTubeSettings {
  return {
    title: copy.publicTitle || fallbackTitle,
    description: copy.body,
    privacyStatus: null,
    madeForKids: null,
    syntheticMedia: null,
    notifySubscribers: false,
  };
}

// One platform pane's settings and whether its consent sentence is ticked.
export interface SettingsPane<S> {
  settings: S | undefined;
  consent: boolean;
  changed: boolean;
  commit: number;
}

export interface SettingsStore<S> {
  get(): SettingsPane<S>;
  subscribe(listener: () => void): () => void;
  reset(settings: S): void;
  update(change: Partial<S> | ((settings: S) => S)): void;
  consent(on: boolean): void;
  commit(): void;
}

export function createSettingsStore<S extends object>(): SettingsStore<S> {
  let pane: SettingsPane<S> = { settings: undefined, consent: false, changed: false, commit: 0 };
  const listeners = new Set<() => void>();
  const set = (next: SettingsPane<S>) => {
    pane = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => pane,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reset: (settings) => set({ ...pane, settings, consent: false, changed: false }),
    update(change) {
      const current = pane.settings;
      if (current === undefined) return;
      const settings = typeof change === "function" ? change(current) : { ...current, ...change };
      set({ ...pane, settings, consent: false, changed: true });
    },
    consent: (on) => set({ ...pane, consent: on }),
    commit: () => set({ ...pane, consent: false, commit: pane.commit + 1 }),
  };
}
