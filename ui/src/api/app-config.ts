// What the shell says about this build, asked once before the first render:
// the backend address it was started with, and whether its updater is set
// up (a release built without an update key has it off).
import { invoke, isDesktopApp } from "./ipc";

export interface AppConfig {
  apiBase?: string;
  updates: boolean;
}

let config: AppConfig | undefined;

export async function loadAppConfig(): Promise<void> {
  if (!isDesktopApp()) return;
  const answer = await invoke<{ apiBase?: unknown; updates?: unknown } | null>("app_config");
  config = {
    apiBase: typeof answer?.apiBase === "string" ? answer.apiBase : undefined,
    updates: answer?.updates !== false,
  };
}

// Nothing outside the desktop app or before the answer came.
export const appConfig = (): AppConfig | undefined => config;
