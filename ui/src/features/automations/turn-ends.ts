// When the built-in agent's turn ends, read from its `session://agent-turn`
// payloads: an assistant entry that does not call a tool gives the end, and
// "run_end" closes the turn.
import type { TurnEnd } from "./transitions";

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : {});
const text = (value: unknown) => (typeof value === "string" ? value : "");

export type TurnProgress = { end: TurnEnd | null; closed: boolean };

export const freshTurn = (): TurnProgress => ({ end: null, closed: false });

function entryEnd(entry: Fields): TurnEnd | null {
  const message = fields(Array.isArray(entry.model) ? entry.model[0] : null);
  const stop = message.stopReason;
  if (stop === "toolUse") return null;
  if (stop === "error") return { reason: "failed", error: text(fields(entry.failure).message) || text(message.errorMessage) };
  if (stop === "aborted") return { reason: "stopped" };
  return { reason: "done" };
}

/** The turn after one payload; payloads other than events change nothing. */
export function readTurnPayload(progress: TurnProgress, payload: unknown): TurnProgress {
  const body = fields(payload);
  if (body.kind !== "events" || !Array.isArray(body.events)) return progress;
  let { end, closed } = progress;
  for (const item of body.events) {
    const event = fields(item);
    if (event.type === "run_start") {
      end = null;
      closed = false;
    } else if (event.type === "run_end") closed = true;
    else if (event.type === "message_end" || event.type === "entry_appended") {
      const entry = fields(event.entry);
      if (entry.kind !== "pi.assistant") continue;
      end = entryEnd(entry) ?? end;
    }
  }
  return { end, closed };
}

/** The end a closed turn reports: a turn without an assistant answer failed. */
export const closedEnd = (progress: TurnProgress): TurnEnd => progress.end ?? { reason: "failed" };
