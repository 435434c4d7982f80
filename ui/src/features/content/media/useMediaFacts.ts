// The composer's media facts loader: kind, size in pixels and length of each
// medium, read from its record and, for a video the backend hasn't measured,
// from the file itself while it is held on this computer.
import { useEffect, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import type { MediaRecord } from "../../media/originals";
import { heldFile, usePublicationUploadsDone } from "../../media/publication-uploads";
import { videoMetadata } from "../../media/thumbnails";
import { factsComplete, mediaFacts, type MediaFacts } from "../composer/composer-rules";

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
  const uploadsDone = usePublicationUploadsDone(userId);
  const [facts, setFacts] = useState<ReadonlyMap<string, MediaFacts>>(new Map());
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const reading = useRef(new Set<string>());
  const known = useRef(facts);
  known.current = facts;
  const wanted = [...new Set(ids)].sort().join("\n");

  useEffect(() => {
    if (paused || wanted === "") return;
    const controller = new AbortController();
    const due = wanted.split("\n").filter((id) => !reading.current.has(id) && !(known.current.has(id) && factsComplete(known.current.get(id)!)));
    for (const id of due) {
      reading.current.add(id);
      request<MediaRecord>(`/media/${encodeURIComponent(id)}`, { signal: controller.signal })
        .then((record) => readFacts(record, heldFile(userId, id), controller.signal))
        .then(
          (read) => {
            setFacts((held) => new Map(held).set(id, read));
            setFailed((held) => (held.has(id) ? new Set([...held].filter((f) => f !== id)) : held));
          },
          () => !controller.signal.aborted && setFailed((held) => new Set(held).add(id)),
        )
        .finally(() => reading.current.delete(id));
    }
    return () => controller.abort();
  }, [wanted, paused, request, userId, uploadsDone]);

  const settled = wanted === "" || wanted.split("\n").every((id) => facts.has(id) || failed.has(id));
  return { facts, failed, settled };
}
