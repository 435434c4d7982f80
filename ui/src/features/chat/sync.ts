// Which numbered payloads of the agent-turn stream a tab takes: events must
// follow the last one taken without a gap, or the tab attaches again; older
// generations and repeats are dropped. Policies go by their revision.

export interface Position {
  gen: number;
  seq: number;
}

export type EventsVerdict = "ignore" | "reattach" | "take";

const whole = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function positionOf(payload: { gen?: unknown; seq?: unknown }): Position {
  return { gen: whole(payload.gen), seq: whole(payload.seq) };
}

const stale = (held: Position, next: Position) => next.gen < held.gen || (next.gen === held.gen && next.seq <= held.seq);

export function judgeEvents(held: Position | null, next: Position): EventsVerdict {
  if (!held) return "reattach";
  if (stale(held, next)) return "ignore";
  if (next.gen !== held.gen || next.seq !== held.seq + 1) return "reattach";
  return "take";
}

export function takesSnapshot(held: Position | null, next: Position): boolean {
  return !held || !stale(held, next);
}

type Numbered = { kind?: unknown; gen?: unknown; seq?: unknown; snapshot?: unknown };

// The snapshot an attach answered with: its own, or, when it says the
// snapshot went ahead of it as an event, that event's among those heard
// meanwhile. Undefined when it is in neither.
export function attachedSnapshot(answer: Numbered & { snapshotInEvent?: unknown }, heard: readonly Numbered[]): unknown {
  if (answer.snapshotInEvent !== true) return answer.snapshot;
  const at = positionOf(answer);
  const sent = heard.find((payload) => {
    if (payload.kind !== "snapshot") return false;
    const position = positionOf(payload);
    return position.gen === at.gen && position.seq === at.seq;
  });
  return sent ? sent.snapshot : undefined;
}

export interface PolicyRule {
  id: string;
  origin: string;
  effect: string;
  pattern: string;
}

export interface Policy {
  mode: string;
  taint: unknown;
  rules: PolicyRule[];
  allowances: { spend: string }[];
  pending: string[];
  rev: number;
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// A value without a text mode is no policy; missing lists are empty.
export function readPolicy(value: unknown): Policy | null {
  if (!value || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.mode !== "string") return null;
  return {
    mode: raw.mode,
    taint: raw.taint ?? null,
    rules: list<PolicyRule>(raw.rules),
    allowances: list<{ spend: string }>(raw.allowances),
    pending: list<string>(raw.pending).filter((id) => typeof id === "string"),
    rev: whole(raw.rev),
  };
}

// A late payload of an older revision must not undo a newer one.
export function newerPolicy(held: Policy | null, next: Policy | null): Policy | null {
  if (!next) return held;
  if (held && next.rev < held.rev) return held;
  return next;
}
