// The hosts whose page a platform's browser sign-in is expected to open;
// Facebook's is either its own or the connection partner's.
export const signInHosts: Readonly<Record<string, readonly string[]>> = {
  tiktok: ["www.tiktok.com"],
  youtube: ["accounts.google.com"],
  facebook: ["www.facebook.com", "connect.pellora.app"],
  threads: ["threads.net"],
  x: ["x.com"],
};

export function isSignInHost(provider: string, url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    return false;
  }
  return (signInHosts[provider] ?? []).includes(host);
}
