// Asks the backend how a sign-in in the system browser is going: at once,
// then every 2 seconds, never more than 300 times for one attempt, and only
// while the window is seen, the computer online and the person signed in.
// The platform answers the backend, not this app, so asking is the only way
// to learn the outcome.
import { ApiError } from "../../../api/client";
import type { Attempt } from "../section/channel-list";

export const POLL_MS = 2_000;
export const POLLS_MOST = 300;
const ENDED = ["confirmed", "failed", "cancelled", "expired"];

export const attemptEnded = (attempt: Pick<Attempt, "phase">) => ENDED.includes(attempt.phase);

// A busy backend names how long to wait; without a figure a minute.
export function retryDelay(failure: unknown): number | null {
  if (!(failure instanceof ApiError) || failure.status !== 429) return null;
  const details = (failure.body as { details?: { retryAfter?: unknown } } | null)?.details;
  const seconds = typeof details?.retryAfter === "number" && details.retryAfter >= 0 ? details.retryAfter : 60;
  return seconds * 1000;
}

export interface PollerHooks {
  fetch: () => Promise<Attempt>;
  onAttempt: (attempt: Attempt) => void;
  onFailure: (failure: unknown) => void;
  // The attempt is gone (404): nothing more to learn.
  onGone: () => void;
  mayPoll: () => boolean;
}

export class AttemptPoller {
  private polls = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private stopped = false;
  private waiting = false;

  constructor(private readonly hooks: PollerHooks) {}

  get count() {
    return this.polls;
  }

  start() {
    this.schedule(0);
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // Conditions changed (window shown, back online): a poll held back goes now.
  wake() {
    if (this.waiting && !this.stopped && this.timer === null && !this.running) this.schedule(0);
  }

  // "Check connection result": one poll by hand, counted like the others.
  pollNow() {
    if (this.running || this.stopped) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    void this.poll(true);
  }

  private schedule(delay: number) {
    if (this.stopped) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.poll(false);
    }, delay);
  }

  private async poll(byHand: boolean) {
    if (this.stopped || (!byHand && this.polls >= POLLS_MOST)) return;
    if (!byHand && !this.hooks.mayPoll()) {
      this.waiting = true;
      return;
    }
    this.waiting = false;
    this.polls += 1;
    this.running = true;
    let delay = POLL_MS;
    try {
      const attempt = await this.hooks.fetch();
      if (this.stopped) return;
      this.hooks.onAttempt(attempt);
      if (attemptEnded(attempt)) return this.stop();
    } catch (failure) {
      if (this.stopped) return;
      if (failure instanceof ApiError && failure.status === 404) {
        this.stop();
        return this.hooks.onGone();
      }
      delay = retryDelay(failure) ?? POLL_MS;
      this.hooks.onFailure(failure);
    } finally {
      this.running = false;
    }
    if (this.polls < POLLS_MOST) this.schedule(delay);
  }
}
