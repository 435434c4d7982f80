// The backend's API address, with no trailing slash. In the desktop app the
// shell says which (release builds: the built-in one; development and test
// builds: the one they were started with). A plain-browser page may be given
// one before its scripts run; otherwise it uses the built-in one.
import { appConfig } from "./app-config";

declare global {
  interface Window {
    __PELLORA_API_BASE__?: string;
  }
}

const BUILT_IN = "https://api.pellora.app";
const ORIGIN = /^https?:\/\/[^/?#]+$/;

export function apiBase(): string {
  const fromShell = appConfig()?.apiBase;
  if (fromShell && ORIGIN.test(fromShell)) return fromShell;
  const given = typeof window === "undefined" ? undefined : window.__PELLORA_API_BASE__;
  if (typeof given === "string" && ORIGIN.test(given)) return given;
  return BUILT_IN;
}
