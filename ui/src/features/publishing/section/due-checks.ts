// The due-check queue: while Publishing is open it asks the platforms what
// became of posts whose time passed, since a held post goes out on YouTube's
// or Facebook's side with nobody watching. One queue for the interface; at
// most 4 checks at once, each target at most every 30 s. A missing
// authorization stops it until this computer holds that account's tokens
// again.
import { timeOf, type Publication, type PublicationTarget } from "../sheet/publication-records";

export const MOST_AT_ONCE = 4;
export const TARGET_EVERY_MS = 30_000;
const STOPPING = new Set(["channel_authorization_required", "channel_authorization_lost"]);

export interface DueCheck {
  publication: Publication;
  target: PublicationTarget;
}

export interface StoppedBy {
  publicationId: string;
  targetId: string;
  provider: string;
  connectionId?: string | null;
  destinationId: string;
  destinationName?: string | null;
}

export interface DueQueueState {
  // The target whose account isn't authorized here: no check runs until it is.
  stoppedBy: StoppedBy | null;
  running: number;
}

export function isDue(target: PublicationTarget, now: number): boolean {
  if (!target.publishId) return false;
  if (target.state === "processing") {
    const next = timeOf(target.nextAt);
    return next !== undefined && next <= now;
  }
  if (target.state === "scheduled_on_platform") {
    const due = timeOf(target.dueAt);
    return due !== undefined && due <= now;
  }
  return false;
}

const failureCode = (failure: unknown): string | undefined => {
  const f = failure as { code?: unknown; body?: { error?: unknown } } | null;
  if (typeof f?.code === "string") return f.code;
  return typeof f?.body?.error === "string" ? f.body.error : undefined;
};

// `authorizedHere` tells whether this computer now holds the tokens the
// stopping target's account needs.
export function createDueCheckQueue(
  check: (due: DueCheck) => Promise<void>,
  onChecked: () => void,
  authorizedHere: (stopped: StoppedBy) => Promise<boolean>,
  now: () => number = Date.now,
) {
  const lastChecked = new Map<string, number>();
  const running = new Set<string>();
  let stoppedBy: DueQueueState["stoppedBy"] = null;
  let seenRevision: number | undefined;
  let generation = 0;
  const listeners = new Set<() => void>();
  let snapshot: DueQueueState = { stoppedBy, running: 0 };
  const changed = () => {
    snapshot = { stoppedBy, running: running.size };
    for (const listener of [...listeners]) listener();
  };

  const start = (due: DueCheck) => {
    const key = due.target.id;
    const own = generation;
    running.add(key);
    lastChecked.set(key, now());
    changed();
    check(due).then(
      () => {
        if (own !== generation) return;
        running.delete(key);
        changed();
        onChecked();
      },
      (failure: unknown) => {
        if (own !== generation) return;
        running.delete(key);
        const code = failureCode(failure);
        if (code && STOPPING.has(code))
          stoppedBy = {
            publicationId: due.publication.id,
            targetId: key,
            provider: due.target.provider,
            connectionId: due.target.connectionId,
            destinationId: due.target.destinationId,
            destinationName: due.target.destinationName,
          };
        changed();
      },
    );
  };

  // This computer's answers are asked again on every window focus, mostly
  // with nothing changed: the checks run again only once the account that
  // stopped them is authorized here, else the other due targets would be
  // checked between two failures of the same missing account.
  const resumeIfAuthorized = (): void => {
    const stopped = stoppedBy;
    if (!stopped) return;
    authorizedHere(stopped).then(
      (authorized) => {
        // A later stop, or the next person's, is not this answer's to lift.
        if (!authorized || stoppedBy !== stopped) return;
        stoppedBy = null;
        changed();
      },
      () => undefined,
    );
  };

  return {
    // Offers the publications on screen; starts the checks of the due targets it may.
    offer(publications: readonly Publication[]): void {
      if (stoppedBy) return;
      const at = now();
      for (const publication of publications)
        for (const target of publication.targets) {
          if (running.size >= MOST_AT_ONCE) return;
          if (running.has(target.id) || !isDue(target, at)) continue;
          const last = lastChecked.get(target.id);
          if (last !== undefined && at - last < TARGET_EVERY_MS) continue;
          start({ publication, target });
        }
    },
    // The revision of this computer's authorization answers as a screen that
    // offers publications sees it: the stopping account is asked about once
    // it moved since the last one seen, not because another such screen mounted.
    authorizationsAt(revision: number): void {
      if (seenRevision !== undefined && seenRevision !== revision) resumeIfAuthorized();
      seenRevision = revision;
    },
    // Another person signed in: nothing of the last one's queue is kept.
    reset(): void {
      generation += 1;
      lastChecked.clear();
      running.clear();
      stoppedBy = null;
      changed();
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    state: (): DueQueueState => snapshot,
  };
}

export type DueCheckQueue = ReturnType<typeof createDueCheckQueue>;
