// Whether a connect attempt's sign-in address may be opened in the system
// browser: https, on a host that some platform's sign-in is known to use.
// The whole table counts, since the backend picks the page (Facebook's may
// be the connection partner's).
import { signInHosts } from "./sign-in-hosts";

const knownHosts = new Set(Object.values(signInHosts).flat());

export function openableSignInAddress(address: string): URL | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === "https:" && knownHosts.has(url.hostname) ? url : null;
}
