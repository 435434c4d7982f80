// The project's saved site audits: the last 26 as listed, the newest in full
// and the snapshot it is compared with. After the newest has loaded in the
// desktop app, declined fixes whose checks now pass are let go.
import { inDesktopApp, visibilityCommands, type VisibilityState } from "../../../api/visibility";
import { coalescedLoads, keyedStore, sameAsHeld, setIfChanged } from "./keyed-store";
import { comparisonSnapshot, passingChecks } from "./audit-model";
import { fetchSnapshot, listSnapshots, type Fetcher, type SiteAudit, type SiteAuditListItem } from "./snapshots";
import { onVisibilityStateLoaded } from "./visibility-state";
import { loadErrorText } from "../../../app/helpers";

export interface AuditSnapshotsRead {
  status: "loading" | "ready" | "error";
  items: SiteAuditListItem[];
  latest: SiteAudit | null;
  previous: SiteAudit | null;
  error: string;
}

const EMPTY: AuditSnapshotsRead = { status: "loading", items: [], latest: null, previous: null, error: "" };

const store = keyedStore<AuditSnapshotsRead>();
const loads = coalescedLoads();
const fetchers = new Map<string, Fetcher>();
// Snapshot ids pruned for in this run of the app, and proposal snapshot ids
// already seen as newer than the list.
const pruned = new Set<string>();
const seenNewer = new Set<string>();

export const auditSnapshotsOf = (projectId: string) => store.get(projectId) ?? EMPTY;

async function fetchAll(projectId: string, fetcher: Fetcher): Promise<void> {
  const held = store.get(projectId);
  try {
    const items = sameAsHeld(held?.items, await listSnapshots<SiteAuditListItem>(fetcher, projectId, "site_audit"));
    const newest = items[0];
    const compared = comparisonSnapshot(items);
    const full = (id: string | undefined) => {
      if (!id) return Promise.resolve(null);
      const kept = [held?.latest, held?.previous].find((s) => s?.id === id);
      return kept ? Promise.resolve(kept) : fetchSnapshot<SiteAudit>(fetcher, projectId, id);
    };
    const [latest, previous] = await Promise.all([full(newest?.id), full(compared?.id)]);
    setIfChanged(store, projectId, { status: "ready", items, latest, previous, error: "" });
    if (latest) pruneDeclined(projectId, latest);
  } catch (failure) {
    const now = store.get(projectId) ?? EMPTY;
    store.set(projectId, { ...now, status: "error", error: loadErrorText(failure) });
  }
}

// Once per newest snapshot; a failed call is tried again by a later load.
function pruneDeclined(projectId: string, latest: SiteAudit) {
  if (!inDesktopApp() || pruned.has(latest.id)) return;
  pruned.add(latest.id);
  visibilityCommands.pruneDeclined(projectId, passingChecks(latest)).catch(() => pruned.delete(latest.id));
}

export function loadAuditSnapshots(projectId: string, fetcher: Fetcher, forced = false): Promise<void> {
  fetchers.set(projectId, fetcher);
  const held = store.get(projectId);
  if (!held) store.set(projectId, EMPTY);
  else if (held.status === "error") store.set(projectId, { ...held, status: "loading" });
  return loads.run(projectId, () => fetchAll(projectId, fetchers.get(projectId) ?? fetcher), forced);
}

// A proposal from an audit the list doesn't have yet means a new audit was
// saved: load the list again, once per such audit.
export function noticeNewAudit(projectId: string, state: VisibilityState): void {
  const read = store.get(projectId);
  const fetcher = fetchers.get(projectId);
  if (read?.status !== "ready" || !fetcher) return;
  const newestId = read.items[0]?.id ?? "";
  const newer = state.proposals.map((p) => p.snapshotId).filter((id) => id > newestId && !seenNewer.has(id));
  if (newer.length === 0) return;
  for (const id of newer) seenNewer.add(id);
  void loadAuditSnapshots(projectId, fetcher, true);
}

onVisibilityStateLoaded(noticeNewAudit);

export const auditSnapshotsStore = store;
export const resetAuditSnapshotsStore = () => {
  store.clear();
  loads.clear();
  fetchers.clear();
  pruned.clear();
  seenNewer.clear();
};
