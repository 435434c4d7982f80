// A sign-in sheet's state and the events that move it. Events can come
// before the start command has answered with the flow's id: they are held
// and replayed once the id is known, and from then on only that flow's
// events count.
import type { SignInEvent } from "./types";

export interface SignInPrompt {
  id: string;
  message: string;
  placeholder: string;
  secret: boolean;
}

export type SignInState =
  | { step: "intro" }
  | { step: "starting" }
  | { step: "waiting"; url?: string; code?: string; instructions?: string; prompt?: SignInPrompt; progress?: string }
  | { step: "done" }
  | { step: "error"; code: string; message: string };

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function applySignInEvent(state: SignInState, event: SignInEvent): SignInState {
  if (state.step === "done" || state.step === "error") return state;
  const waiting = state.step === "waiting" ? state : { step: "waiting" as const };
  switch (event.kind) {
    case "open_url":
      return { ...waiting, url: text(event.url) || undefined, code: text(event.code) || undefined, instructions: text(event.instructions) || undefined };
    case "prompt":
      if (!text(event.id)) return state;
      return {
        ...waiting,
        prompt: { id: text(event.id), message: text(event.message), placeholder: text(event.placeholder), secret: event.secret === true },
      };
    case "progress":
      return { ...waiting, progress: text(event.message) };
    case "done":
      return { step: "done" };
    case "error":
      return { step: "error", code: text(event.code) || "failed", message: text(event.message) };
    default:
      return state;
  }
}

// Holds one provider's events until the flow id is known.
export class SignInEventGate {
  private flow: string | null = null;
  private held: SignInEvent[] = [];

  constructor(private readonly provider: string) {}

  // The events to apply now (none while the flow is unknown).
  accept(event: SignInEvent): SignInEvent[] {
    if (event.provider !== this.provider) return [];
    if (this.flow === null) {
      this.held.push(event);
      return [];
    }
    return event.flow === this.flow ? [event] : [];
  }

  // The flow is known: the held events of that flow, in arrival order.
  start(flow: string): SignInEvent[] {
    this.flow = flow;
    const mine = this.held.filter((event) => event.flow === flow);
    this.held = [];
    return mine;
  }

  // A new attempt: forget the old flow and anything held.
  reset(): void {
    this.flow = null;
    this.held = [];
  }
}
