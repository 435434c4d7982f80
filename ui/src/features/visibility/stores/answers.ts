// The project's AI answers: the settings of the check, the last 26 checks as
// listed, the newest in full and the check it is compared with in full.
import type { AnswersSettings } from "../answers-settings";
import type { SavedCheck } from "../answers-breakdown";
import { baselineCheck, type CheckSummaryItem } from "../trend";
import { coalescedLoads, keyedStore, sameAsHeld, setIfChanged } from "./keyed-store";
import { fetchSnapshot, listSnapshots, projectPath, type Fetcher } from "./snapshots";
import { loadErrorText } from "../../../app/helpers";

export interface AnswersRead {
  status: "loading" | "ready" | "error";
  settings: AnswersSettings | undefined;
  items: CheckSummaryItem[];
  latest: SavedCheck | null;
  previous: SavedCheck | null;
  error: string;
}

const EMPTY: AnswersRead = { status: "loading", settings: undefined, items: [], latest: null, previous: null, error: "" };

const store = keyedStore<AnswersRead>();
const loads = coalescedLoads();
const fetchers = new Map<string, Fetcher>();

export const answersOf = (projectId: string) => store.get(projectId) ?? EMPTY;

async function fetchAll(projectId: string, fetcher: Fetcher): Promise<void> {
  const held = store.get(projectId);
  try {
    const [fetchedSettings, fetchedItems] = await Promise.all([
      fetcher(`${projectPath(projectId)}/answers/settings`) as Promise<AnswersSettings>,
      listSnapshots<CheckSummaryItem>(fetcher, projectId, "ai_answers"),
    ]);
    const settings = sameAsHeld(held?.settings, fetchedSettings);
    const items = sameAsHeld(held?.items, fetchedItems);
    // A check in full carries its answers but not the summary it is listed
    // with, which the rate and the comparisons read: it keeps its list item's.
    const full = async (item: CheckSummaryItem | undefined): Promise<SavedCheck | null> => {
      if (!item) return null;
      const kept = [held?.latest, held?.previous].find((c) => c?.id === item.id);
      if (kept) return kept;
      const fetched = await fetchSnapshot<SavedCheck>(fetcher, projectId, item.id);
      return { ...item, ...fetched, summary: fetched.summary ?? item.summary };
    };
    const [latest, previous] = await Promise.all([full(items[0]), full(baselineCheck(items))]);
    setIfChanged(store, projectId, { status: "ready", settings, items, latest, previous, error: "" });
  } catch (failure) {
    const now = store.get(projectId) ?? EMPTY;
    store.set(projectId, { ...now, status: "error", error: loadErrorText(failure) });
  }
}

export function loadAnswers(projectId: string, fetcher: Fetcher, forced = false): Promise<void> {
  fetchers.set(projectId, fetcher);
  const held = store.get(projectId);
  if (!held) store.set(projectId, EMPTY);
  else if (held.status === "error") store.set(projectId, { ...held, status: "loading" });
  return loads.run(projectId, () => fetchAll(projectId, fetchers.get(projectId) ?? fetcher), forced);
}

// The settings the person just saved replace the held ones at once.
export function setCachedAnswersSettings(projectId: string, settings: AnswersSettings): void {
  store.set(projectId, { ...answersOf(projectId), settings });
}

export const answersStore = store;
export const resetAnswersStore = () => {
  store.clear();
  loads.clear();
  fetchers.clear();
};
