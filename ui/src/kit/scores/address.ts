// How folders and web addresses are shown where space is short.

// A folder under a home folder, written from "~": /home/ana/site is ~/site.
export function shortenFolder(path: string): string {
  const home = /^\/(?:Users|home)\/[^/]+(?=\/|$)/.exec(path);
  return home ? `~${path.slice(home[0].length)}` : path;
}

// The host a person recognises: lower case, without "www." or a final dot;
// empty when the address can't be read.
export function addressHost(address: string): string {
  let host: string;
  try {
    host = new URL(address.trim()).hostname.toLowerCase();
  } catch {
    return "";
  }
  if (host.endsWith(".")) host = host.slice(0, -1);
  if (host.startsWith("www.")) host = host.slice(4);
  return host;
}
