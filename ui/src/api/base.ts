// The backend's API address, with no trailing slash. Release builds use the
// built-in one: only development and test shells hand the page another (the
// address they were started with), and a plain-browser page may be given one
// the same way before its scripts run.
declare global {
  interface Window {
    __PELLORA_API_BASE__?: string;
  }
}

const BUILT_IN = "https://api.pellora.app";

export function apiBase(): string {
  const given = typeof window === "undefined" ? undefined : window.__PELLORA_API_BASE__;
  if (typeof given === "string" && /^https?:\/\/[^/?#]+$/.test(given)) return given;
  return BUILT_IN;
}
