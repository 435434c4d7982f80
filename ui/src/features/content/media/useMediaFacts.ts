// The composer's media facts: kind, size in pixels and length of each
// medium, read from its record and, for a video the backend hasn't measured,
// from the file itself while it is held on this computer.
import { useEffect, useMemo, useReducer } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import type { MediaRecord } from "../../media/originals";
import { heldFile, usePublicationUploads } from "../../media/publication-uploads";
import { videoMetadata } from "../../media/thumbnails";
import { factsComplete, mediaFacts, type MediaFacts } from "../composer/composer-rules";
import { MediaFactsLoader } from "./media-facts-loader";

export interface MediaFactsState {
  facts: ReadonlyMap<string, MediaFacts>;
  failed: ReadonlySet<string>;
  settled: boolean;
}

export async function readFacts(record: MediaRecord, file: File | undefined, signal: AbortSignal): Promise<MediaFacts> {
  const facts = mediaFacts(record);
  if (facts.kind !== "video" || factsComplete(facts) || !file) return facts;
  const measured = await videoMetadata(file, signal).catch(() => ({}) as Awaited<ReturnType<typeof videoMetadata>>);
  return { ...facts, width: facts.width ?? measured.width, height: facts.height ?? measured.height, durationMs: facts.durationMs ?? measured.durationMs };
}

export function useMediaFacts(ids: readonly string[]): MediaFactsState {
  const { request, paused, session } = useRequestContext();
  const userId = session.user.id;
  const uploads = usePublicationUploads(userId);
  const [, changed] = useReducer((count: number) => count + 1, 0);
  // One person's media: another person starts with a loader of their own.
  const loader = useMemo(() => new MediaFactsLoader(changed), [userId]);
  useEffect(() => () => loader.stop(), [loader]);
  const wanted = [...new Set(ids)].sort().join("\n");

  useEffect(() => {
    if (paused || wanted === "") return;
    loader.update(
      wanted.split("\n"),
      (id) => uploads.get(id)?.state === "done",
      (id, signal) => request<MediaRecord>(`/media/${encodeURIComponent(id)}`, { signal }).then((record) => readFacts(record, heldFile(userId, id), signal)),
    );
  }, [loader, wanted, paused, request, userId, uploads]);

  const { facts, failed } = loader;
  const settled = wanted === "" || wanted.split("\n").every((id) => facts.has(id) || failed.has(id));
  return { facts, failed, settled };
}
