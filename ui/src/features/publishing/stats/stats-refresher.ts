// The background refresh of counts: a minute after start and every 15
// minutes while the application runs, signed in and online, it asks the
// backend to refresh the counts of due posts whose accounts this computer
// can use — at most 50 targets from 3 pages, in groups of 10 — and stops at
// the first 429. Only a computer that holds an account's tokens can do it.
import type { RefreshResult, StatsItem, StatsPage } from "./stats-records";

export const FIRST_RUN_MS = 60_000;
export const EVERY_MS = 15 * 60_000;
const PAGES = 3;
const MOST_TARGETS = 50;
export const GROUP = 10;

export interface RefresherDeps {
  dueStats(cursor: string | null): Promise<StatsPage>;
  // Which of these targets' accounts this computer can use (not refused here, ready by the local check).
  usableTargets(items: readonly StatsItem[]): Promise<StatsItem[]>;
  refresh(targets: readonly StatsItem[]): Promise<RefreshResult[]>;
  merge(results: readonly RefreshResult[]): void;
}

export type RefreshRun = "done" | "limited" | "nothing";

const limited = (failure: unknown) => (failure as { status?: unknown } | null)?.status === 429;

export function inGroups<T>(items: readonly T[], size = GROUP): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += size) groups.push(items.slice(i, i + size));
  return groups;
}

export async function runStatsRefresh(deps: RefresherDeps): Promise<RefreshRun> {
  const due: StatsItem[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < PAGES && due.length < MOST_TARGETS; page += 1) {
    const answer: StatsPage = await deps.dueStats(cursor);
    due.push(...answer.items);
    cursor = answer.nextCursor;
    if (!cursor) break;
  }
  const usable = await deps.usableTargets(due.slice(0, MOST_TARGETS));
  if (usable.length === 0) return "nothing";
  for (const group of inGroups(usable)) {
    try {
      deps.merge(await deps.refresh(group));
    } catch (failure) {
      if (limited(failure)) return "limited";
      throw failure;
    }
  }
  return "done";
}

export interface RefresherOptions {
  deps: () => RefresherDeps | null; // null while signed out or paused
  online?: () => boolean;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

// Starts the schedule; answers the function that stops it.
export function publicationStatsRefresher({ deps, online = () => navigator.onLine, setTimer = (run, ms) => setTimeout(run, ms), clearTimer = (timer) => clearTimeout(timer as number) }: RefresherOptions): () => void {
  let running = false;
  let stopped = false;
  let timer: unknown;
  const tick = () => {
    if (stopped) return;
    timer = setTimer(tick, EVERY_MS);
    const ready = deps();
    if (running || !ready || !online()) return;
    running = true;
    runStatsRefresh(ready)
      .catch(() => "nothing")
      .finally(() => {
        running = false;
      });
  };
  timer = setTimer(tick, FIRST_RUN_MS);
  return () => {
    stopped = true;
    clearTimer(timer);
  };
}
