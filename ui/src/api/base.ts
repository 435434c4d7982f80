// The backend's API address, with no trailing slash. In the desktop app the
// shell says which (release builds: the built-in one; development and test
// builds: the one they were started with). A plain-browser page may be given
// one before its scripts run; otherwise it uses the built-in one.
import { invoke, isDesktopApp } from "./ipc";

declare global {
  interface Window {
    __PELLORA_API_BASE__?: string;
  }
}

const BUILT_IN = "https://api.pellora.app";
const ORIGIN = /^https?:\/\/[^/?#]+$/;

let fromShell: string | undefined;

// Runs once before the first render.
export async function loadApiBase(): Promise<void> {
  if (!isDesktopApp()) return;
  const answer = await invoke<{ apiBase?: unknown }>("app_config");
  if (typeof answer?.apiBase === "string" && ORIGIN.test(answer.apiBase)) fromShell = answer.apiBase;
}

export function apiBase(): string {
  if (fromShell) return fromShell;
  const given = typeof window === "undefined" ? undefined : window.__PELLORA_API_BASE__;
  if (typeof given === "string" && ORIGIN.test(given)) return given;
  return BUILT_IN;
}
