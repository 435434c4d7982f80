// What "Save to project" decides without drawing anything: which files the
// project takes, the name a page's picture gets, the title and caption
// limits, what is saved by default, and whether a view is already saved.
import type { PanelView } from "../types";

export const SAVABLE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "mp4", "m4v", "webm"];
export const TITLE_MOST = 120;
export const CAPTION_MOST = 10_000;

// A saved item as the session lists it.
export interface SavedItem {
  viewId: string;
  assetId: string;
  title: string;
  version: number;
  contentId?: string | null;
  item?: number | null;
}

export type SaveAs = "asset" | "draft";

export const fileNameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// The extension of a file name, lower case; empty when it has none.
export function extensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

// The extension to name in the refusal, or null when the project takes the file.
export function refusedExtension(path: string): string | null {
  const extension = extensionOf(path);
  if (SAVABLE_EXTENSIONS.includes(extension)) return null;
  return extension ? extension.toUpperCase() : fileNameOf(path);
}

// A page is saved as a picture named after the view.
export function pagePictureName(viewName: unknown): string {
  const reduced = typeof viewName === "string" ? viewName.replace(/[^\w.-]/g, "") : "";
  return `${reduced || "page"}.png`;
}

export function titleFits(title: string): boolean {
  const length = [...title.trim()].length;
  return length >= 1 && length <= TITLE_MOST;
}

export const captionFits = (caption: string) => [...caption].length <= CAPTION_MOST;

// The file of one image of an images view's job, when it has one.
export function itemFileOf(view: PanelView, item: number | null): string | null {
  if (item === null) return null;
  const file = (view.job as { items?: { file?: unknown }[] } | undefined)?.items?.[item]?.file;
  return typeof file === "string" ? file : null;
}

// The file a save is about: the chosen image's, else the view's own.
export function chosenFile(view: PanelView, item: number | null): string {
  return (item !== null ? itemFileOf(view, item) : typeof view.file === "string" ? view.file : null) ?? "";
}

export const defaultSaveAs = (kind: string): SaveAs => (kind === "page" ? "asset" : "draft");

// A view (or one image of its job) counts as saved when a save of it was
// recorded at the view's current version.
export function isSaved(saved: readonly unknown[], view: PanelView, item: number | null): boolean {
  const version = typeof view.updatedAt === "number" ? view.updatedAt : 0;
  return saved.some((entry) => {
    const held = entry as Partial<SavedItem>;
    return held.viewId === view.id && held.version === version && (held.item ?? null) === item;
  });
}
