// How many asks are left, per project. Loads are numbered and only the
// newest one's answer is kept: a slow older answer must not replace a newer
// one, after an ask has used up a bound.
import { inDesktopApp, visibilityCommands, type AskBounds } from "../../../api/visibility";
import { keyedStore } from "./keyed-store";

const store = keyedStore<AskBounds | null>();
const latestRequest = new Map<string, number>();

export const askBoundsOf = (projectId: string) => store.get(projectId) ?? null;

export function loadAskBounds(projectId: string): Promise<void> {
  if (!inDesktopApp()) return Promise.resolve();
  const mine = (latestRequest.get(projectId) ?? 0) + 1;
  latestRequest.set(projectId, mine);
  const newest = () => latestRequest.get(projectId) === mine;
  return visibilityCommands.askBounds(projectId).then(
    (bounds) => {
      if (newest()) store.set(projectId, bounds);
    },
    () => {
      if (newest()) store.set(projectId, null);
    },
  );
}

const MIN_DELAY_MS = 1_000;
const MAX_DELAY_MS = 2_147_000_000;

// When to load again: a second after the earliest bound frees up, counting
// the project's bound when it has no asks left (or its record is damaged)
// and every session bound with none left.
export function boundsReloadDelay(bounds: AskBounds | null, now: number): number | null {
  if (!bounds) return null;
  const times: number[] = [];
  if ((bounds.left <= 0 || bounds.damaged) && bounds.nextAt !== null) times.push(bounds.nextAt);
  for (const session of bounds.sessions) if (session.left <= 0) times.push(session.nextAt);
  if (times.length === 0) return null;
  const delay = Math.min(...times) - now + MIN_DELAY_MS;
  return Math.min(MAX_DELAY_MS, Math.max(MIN_DELAY_MS, delay));
}

export const askBoundsStore = store;
export const resetAskBoundsStore = () => {
  store.clear();
  latestRequest.clear();
};
