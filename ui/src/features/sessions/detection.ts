// What agent command lines this computer has: one store for the whole
// interface, filled by a scan that reports each row as it is checked.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { useEffect, useSyncExternalStore } from "react";
import { isDesktopApp } from "../../api/ipc";
import { SessionCommands } from "./commands";
import { listenTo } from "./event-hub";
import type { DetectedAgent, Detection } from "./types";

export interface DetectionState {
  result: Detection | null;
  checkedAt: number | null;
  scanning: boolean;
  seen: DetectedAgent[];
  total: number;
  error: string | null;
}

const initial: DetectionState = { result: null, checkedAt: null, scanning: false, seen: [], total: 0, error: null };
let state: DetectionState = initial;
const watchers = new Set<() => void>();

function update(change: Partial<DetectionState>): void {
  state = { ...state, ...change };
  for (const watcher of watchers) watcher();
}

export function detectionState(): DetectionState {
  return state;
}

export function foundAgents(detection: DetectionState): DetectedAgent[] {
  return detection.result?.clis.filter((row) => row.found) ?? [];
}

export async function scanAgents(refresh: boolean): Promise<void> {
  if (!isDesktopApp() || state.scanning) return;
  update({ scanning: true, seen: [], error: null });
  const stop = listenTo("session://detect", (payload) => {
    const { total, ...row } = payload as DetectedAgent & { total: number };
    update({ seen: [...state.seen.filter((seen) => seen.id !== row.id), row], total });
  });
  try {
    const result = await SessionCommands.detect(refresh);
    update({ result, checkedAt: Date.now(), total: result.clis.length, scanning: false });
  } catch {
    update({ scanning: false, error: t`Couldn’t check this computer for agent CLIs. Try Rescan.` });
  } finally {
    stop();
  }
}

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

// The store for a screen; the first reader starts a scan when there is
// neither a result nor a scan under way.
export function useDetection(): DetectionState {
  const current = useSyncExternalStore(subscribe, detectionState);
  useEffect(() => {
    if (!state.result && !state.scanning) void scanAgents(false);
  }, []);
  return current;
}

