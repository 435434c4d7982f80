// Closing every open session when the person signs out or another person
// signs in. The agents' sign-in clean-up waits for that close: run earlier,
// it would find the sessions still open and leave their credentials behind.
import { isDesktopApp } from "../api/ipc";
import { SessionCommands, lastCloseAllSettled, queueSignInCleanup } from "../features/sessions/commands";

// Starts closing every session; a failure goes to `onFailure` and ends the
// wait all the same, so that sign-out goes on.
export function closeAllSessions(onFailure: (failure: unknown) => void): Promise<void> {
  if (!isDesktopApp()) return Promise.resolve();
  return SessionCommands.closeAll().then(() => undefined, onFailure);
}

// The agents' sign-in clean-up, once no close is under way any more.
export async function cleanupAfterClosing(): Promise<void> {
  let awaited: Promise<void>;
  do {
    awaited = lastCloseAllSettled();
    await awaited;
  } while (awaited !== lastCloseAllSettled());
  await queueSignInCleanup();
}
