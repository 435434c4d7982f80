// Thumbnails for a list of media, keyed by medium id: three fetches at a
// time, from the backend copy or, in the desktop app, from the original on
// this computer; media that give none are left out silently.
import { useEffect, useRef, useState } from "react";
import { useRequestContext } from "../../app/RequestContext";
import { isDesktopApp } from "../../api/ipc";
import { findSavedOriginal, type MediaRecord } from "./originals";
import { thumbnailOf, type Thumbnail } from "./thumbnails";

const WORKERS = 3;

export function useMediaThumbnails(ids: readonly string[]): ReadonlyMap<string, Thumbnail> {
  const { request, paused, session } = useRequestContext();
  const [thumbnails, setThumbnails] = useState<ReadonlyMap<string, Thumbnail>>(new Map());
  const done = useRef(new Map<string, Thumbnail>());
  const fetching = useRef(new Set<string>());
  const wanted = [...new Set(ids.filter((id) => id !== ""))].sort().join("\n");

  useEffect(() => {
    if (paused || wanted === "") return;
    const controller = new AbortController();
    const queue = wanted.split("\n").filter((id) => !done.current.has(id) && !fetching.current.has(id));
    const fetchOne = async (id: string): Promise<Blob | null> => {
      const file = await request<Blob>(`/media/${encodeURIComponent(id)}/file`, { signal: controller.signal, responseType: "blob" }).catch(() => null);
      if (file || !isDesktopApp() || controller.signal.aborted) return file;
      const medium = await request<MediaRecord>(`/media/${encodeURIComponent(id)}`, { signal: controller.signal }).catch(() => null);
      return medium ? (await findSavedOriginal(session.user.id, medium)).file : null;
    };
    const worker = async () => {
      for (let id = queue.shift(); id !== undefined && !controller.signal.aborted; id = queue.shift()) {
        fetching.current.add(id);
        try {
          const file = await fetchOne(id);
          if (!file || controller.signal.aborted) continue;
          const thumbnail = await thumbnailOf(file, controller.signal);
          if (controller.signal.aborted) {
            URL.revokeObjectURL(thumbnail.url);
            continue;
          }
          done.current.set(id, thumbnail);
          setThumbnails(new Map(done.current));
        } catch {
          // A thumbnail that can't be made is left out.
        } finally {
          fetching.current.delete(id);
        }
      }
    };
    for (let i = 0; i < WORKERS; i++) void worker();
    return () => controller.abort();
  }, [wanted, paused, request, session.user.id]);

  useEffect(
    () => () => {
      for (const thumbnail of done.current.values()) URL.revokeObjectURL(thumbnail.url);
    },
    [],
  );
  return thumbnails;
}
