// The chooser's options and its default pick.
import type { DetectedAgent } from "../types";
import { BUILT_IN_AGENT_KIND } from "../../../app/helpers";

export const TERMINAL_KIND = "terminal";
const LAST_CLI_KEY = "pellora.sessions.lastCli";

export function lastUsedCli(): string | null {
  try {
    return localStorage.getItem(LAST_CLI_KEY);
  } catch {
    return null;
  }
}

export function rememberLastCli(kind: string): void {
  if (kind === TERMINAL_KIND || kind === BUILT_IN_AGENT_KIND) return;
  try {
    localStorage.setItem(LAST_CLI_KEY, kind);
  } catch {
    // Not remembered this time.
  }
}

// Kinds the person can start now, in the chooser's order.
export function chooserOptions(found: DetectedAgent[], hasProvider: boolean): string[] {
  return [...(hasProvider ? [BUILT_IN_AGENT_KIND] : []), ...found.map((row) => row.id), TERMINAL_KIND];
}

export function defaultChoice(options: string[], picked: string | null, hasProvider: boolean, lastCli: string | null): string {
  if (picked !== null && options.includes(picked)) return picked;
  if (hasProvider) return BUILT_IN_AGENT_KIND;
  if (lastCli !== null && options.includes(lastCli)) return lastCli;
  return options[0] ?? TERMINAL_KIND;
}
