// What the shell says about this build, asked once before the first render:
// the backend address it was started with, whether its updater is set up (a
// release built without an update key has it off), where its backend command
// line is installed, and the address that command line must be told at
// sign-in (only when this build talks to another backend than its own).
import { invoke, isDesktopApp } from "./ipc";

export interface AppConfig {
  apiBase?: string;
  updates: boolean;
  cliPath?: string;
  cliApiUrl?: string;
}

let config: AppConfig | undefined;

export async function loadAppConfig(): Promise<void> {
  if (!isDesktopApp()) return;
  const answer = await invoke<{ apiBase?: unknown; updates?: unknown; cliPath?: unknown; cliApiUrl?: unknown } | null>("app_config");
  const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);
  config = {
    apiBase: text(answer?.apiBase),
    updates: answer?.updates !== false,
    cliPath: text(answer?.cliPath),
    cliApiUrl: text(answer?.cliApiUrl),
  };
}

// Nothing outside the desktop app or before the answer came.
export const appConfig = (): AppConfig | undefined => config;
