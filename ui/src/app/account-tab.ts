// How a screen asks the shell for the account screen on a given tab: a
// one-time tab request, then the window event the shell switches on.
export type AccountTab = "account" | "devices" | "appearance" | "providers" | "agents";

let requested: AccountTab | null = null;

export function openAccount(tab: AccountTab): void {
  requested = tab;
  window.dispatchEvent(new Event("open-account"));
}

// Taken once: a later opening of the account screen starts on its first tab.
export function takeAccountTabRequest(): AccountTab | null {
  const tab = requested;
  requested = null;
  return tab;
}
