// Small pictures for lists: an image itself, or a video's frame at one second
// (or half its length when shorter), at most 480 px wide, as JPEG.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export interface Thumbnail {
  url: string;
  durationMs?: number;
}

const FRAME_WAIT_MS = 15_000;
const FRAME_WIDTH_MOST = 480;

function waitFor(target: HTMLMediaElement, event: string, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => done(new Error(t`The video did not load in time.`)), FRAME_WAIT_MS);
    const onEvent = () => done();
    const onError = () => done(new Error(t`The video did not load in time.`));
    const onAbort = () => done(signal.reason ?? new DOMException("Aborted", "AbortError"));
    function done(failure?: unknown) {
      clearTimeout(timer);
      target.removeEventListener(event, onEvent);
      target.removeEventListener("error", onError);
      signal.removeEventListener("abort", onAbort);
      if (failure) reject(failure);
      else resolve();
    }
    target.addEventListener(event, onEvent, { once: true });
    target.addEventListener("error", onError, { once: true });
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

export async function videoPosterFrame(file: Blob, signal: AbortSignal): Promise<Thumbnail> {
  const source = URL.createObjectURL(file);
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.playsInline = true;
  try {
    const loaded = waitFor(video, "loadeddata", signal);
    video.src = source;
    await loaded;
    const duration = Number.isFinite(video.duration) ? video.duration : NaN;
    const at = Number.isNaN(duration) ? 0 : Math.min(1, duration / 2);
    const sought = waitFor(video, "seeked", signal);
    video.currentTime = at;
    await sought;
    const scale = Math.min(1, FRAME_WIDTH_MOST / Math.max(1, video.videoWidth));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(video.videoWidth * scale));
    canvas.height = Math.max(1, Math.round(video.videoHeight * scale));
    canvas.getContext("2d")?.drawImage(video, 0, 0, canvas.width, canvas.height);
    const frame = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.8));
    if (!frame) throw new Error(t`The video frame could not be encoded.`);
    return { url: URL.createObjectURL(frame), ...(Number.isNaN(duration) ? {} : { durationMs: Math.round(duration * 1000) }) };
  } finally {
    video.removeAttribute("src");
    video.load();
    URL.revokeObjectURL(source);
  }
}

// A video's own size and length, read by the web view's decoder.
export async function videoMetadata(file: Blob, signal: AbortSignal): Promise<{ width?: number; height?: number; durationMs?: number }> {
  const source = URL.createObjectURL(file);
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "metadata";
  try {
    const loaded = waitFor(video, "loadedmetadata", signal);
    video.src = source;
    await loaded;
    const positive = (n: number) => (Number.isFinite(n) && n > 0 ? n : undefined);
    const duration = positive(video.duration);
    return { width: positive(video.videoWidth), height: positive(video.videoHeight), durationMs: duration === undefined ? undefined : Math.round(duration * 1000) };
  } finally {
    video.removeAttribute("src");
    video.load();
    URL.revokeObjectURL(source);
  }
}

export async function thumbnailOf(file: Blob, signal: AbortSignal): Promise<Thumbnail> {
  if (file.type.startsWith("video/")) return videoPosterFrame(file, signal);
  return { url: URL.createObjectURL(file) };
}

// "m:ss" of a duration, rounded to whole seconds.
export function durationBadge(ms: number): string {
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
