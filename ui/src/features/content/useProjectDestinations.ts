// The project's destinations as the composer sees them: the platforms it
// can post to (its lanes, in lane order) and the accounts on each.
import { useEffect, useMemo, useState } from "react";
import { useRequestContext } from "../../app/RequestContext";
import { LANES, type Lane } from "./composer/composer-rules";

export interface ProjectDestination {
  destination: { id: string; provider: string; name: string };
}

export function useProjectDestinations(projectId: string | null) {
  const { request, paused, refresh } = useRequestContext();
  const [items, setItems] = useState<{ projectId: string | null; items: ProjectDestination[] }>({ projectId: null, items: [] });
  useEffect(() => {
    if (!projectId || paused) return;
    const controller = new AbortController();
    const query = new URLSearchParams({ projectId, limit: "100" });
    request<{ items?: ProjectDestination[] }>(`/social/destinations?${query}`, { signal: controller.signal }).then(
      (answer) => setItems({ projectId, items: Array.isArray(answer.items) ? answer.items.filter((i) => i?.destination?.provider) : [] }),
      // A failed read leaves the project without lanes.
      () => !controller.signal.aborted && setItems({ projectId, items: [] }),
    );
    return () => controller.abort();
  }, [projectId, paused, refresh, request]);
  return useMemo(() => {
    const own = items.projectId === projectId ? items.items : [];
    const providers = [...new Set(own.map((i) => i.destination.provider))];
    const lanes = LANES.filter((lane) => providers.includes(lane)) as Lane[];
    return { items: own, providers, lanes };
  }, [items, projectId]);
}
