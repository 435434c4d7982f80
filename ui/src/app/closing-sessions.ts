// Closing every open session when the person signs out or another person
// signs in. The agents' sign-in clean-up waits for that close: run earlier,
// it would find the sessions still open and leave their credentials behind.
import { invoke, isDesktopApp } from "../api/ipc";
import { cleanupAgentSignIns } from "../features/agents-auth/agent-sign-in";

let closing: Promise<void> = Promise.resolve();

// Starts closing every session; a failure goes to `onFailure` and ends the
// wait all the same, so that sign-out goes on.
export function closeAllSessions(onFailure: (failure: unknown) => void): Promise<void> {
  if (!isDesktopApp()) return Promise.resolve();
  closing = invoke("sessions_close_all").then(() => undefined, onFailure);
  return closing;
}

// The agents' sign-in clean-up, once no close is under way any more.
export async function cleanupAfterClosing(): Promise<void> {
  let awaited: Promise<void>;
  do {
    awaited = closing;
    await awaited;
  } while (awaited !== closing);
  await cleanupAgentSignIns();
}
