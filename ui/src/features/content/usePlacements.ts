// Where each post of a project stands, from up to 100 of its publications.
import { useEffect, useState } from "react";
import { useRequestContext } from "../../app/RequestContext";
import { placementsFrom, type Placement, type PublicationSummary } from "./placements";

const PAGES = 4;

export function usePlacements(projectId: string | null, tick: number) {
  const { request, paused, refresh } = useRequestContext();
  const [state, setState] = useState<{ placements: Map<string, Placement>; failed: boolean; loaded: boolean }>({ placements: new Map(), failed: false, loaded: false });
  useEffect(() => {
    if (!projectId || paused) return;
    const controller = new AbortController();
    (async () => {
      const all: PublicationSummary[] = [];
      let cursor: string | null = null;
      for (let page = 0; page < PAGES; page += 1) {
        const query: string = `filter=all&limit=25${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`;
        const answer: { items: PublicationSummary[]; nextCursor: string | null } = await request(`/projects/${encodeURIComponent(projectId)}/publications?${query}`, {
          signal: controller.signal,
        });
        all.push(...answer.items);
        cursor = answer.nextCursor;
        if (!cursor) break;
      }
      return all.slice(0, PAGES * 25);
    })().then(
      (publications) => setState({ placements: placementsFrom(publications), failed: false, loaded: true }),
      () => !controller.signal.aborted && setState({ placements: new Map(), failed: true, loaded: true }),
    );
    return () => controller.abort();
  }, [projectId, paused, refresh, tick, request]);
  return state;
}
