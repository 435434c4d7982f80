// Links of the app's own scheme (pellora://auth/…) and the loopback
// callback: parsing, one-time handling, and the current link that the
// sign-in screens show.
import { bridge, invoke, isDesktopApp } from "../ipc";

export type DeepLink =
  | { kind: "callback"; state: string; code: string }
  | { kind: "callback"; state: string; error: string }
  | { kind: "reset-password"; token: string }
  | { kind: "invalid" }
  | { kind: "unavailable" };

export type CallbackLink = Extract<DeepLink, { kind: "callback" }>;

const MAX_LINK = 8192;
const TOKEN = /^[A-Za-z0-9_-]{32,512}$/;

function parseUrl(text: string): URL | null {
  if (text.length > MAX_LINK) return null;
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function callbackQuery(params: URLSearchParams): CallbackLink | null {
  const entries = [...params];
  if (entries.length !== 2) return null;
  const state = params.get("state");
  if (state === null || state.length > 512 || params.getAll("state").length !== 1) return null;
  const code = params.get("code");
  const error = params.get("error");
  if ((code === null) === (error === null)) return null;
  if (code !== null) return code !== "" && code.length <= 4096 ? { kind: "callback", state, code } : null;
  return error !== null && error !== "" && error.length <= 256 ? { kind: "callback", state, error } : null;
}

export function parseLoopbackAddress(text: string, port: number): CallbackLink | null {
  const url = parseUrl(text);
  if (!url || url.origin !== `http://127.0.0.1:${port}` || url.pathname !== "/callback") return null;
  if (url.hash || text.includes("#") || url.username || url.password) return null;
  return callbackQuery(url.searchParams);
}

export function parseDeepLink(text: string): DeepLink | null {
  const url = parseUrl(text);
  if (!url || url.protocol !== "pellora:" || url.host !== "auth" || url.username || url.password) return null;
  const before = text.split(/[?#]/, 1)[0];
  if (before !== `pellora://auth${url.pathname}`) return null;
  const fragment = url.hash !== "" || text.includes("#");
  if (url.pathname === "/reset-password") {
    const entries = [...url.searchParams];
    const token = url.searchParams.get("token");
    if (fragment || entries.length !== 1 || token === null || !TOKEN.test(token)) return { kind: "invalid" };
    return { kind: "reset-password", token };
  }
  if (url.pathname === "/callback" && !fragment) return callbackQuery(url.searchParams);
  return null;
}

async function digestOf(link: DeepLink): Promise<string> {
  const bytes = new TextEncoder().encode(JSON.stringify(link));
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return [...hash].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Insertion-ordered set that forgets its oldest entry past 256.
class RecentSet {
  private items = new Set<string>();
  has = (d: string) => this.items.has(d);
  add(d: string) {
    this.items.add(d);
    if (this.items.size > 256) this.items.delete(this.items.values().next().value!);
  }
  delete = (d: string) => this.items.delete(d);
  clear = () => this.items.clear();
}

export type ShownLink = Exclude<DeepLink, CallbackLink>;

const handled = new RecentSet();
const inBatch = new RecentSet();
let current: { link: ShownLink; digest?: string } | null = null;
const subscribers = new Set<(link: ShownLink | null) => void>();
let receiver: ((link: CallbackLink) => void) | null = null;
let batches: Promise<void> = Promise.resolve();
let running = 0;

function setCurrent(next: { link: ShownLink; digest?: string } | null) {
  if (current?.digest) handled.delete(current.digest);
  current = next;
  for (const notify of subscribers) notify(next?.link ?? null);
}

export const currentLink = {
  get: () => current?.link ?? null,
  subscribe(notify: (link: ShownLink | null) => void): () => void {
    subscribers.add(notify);
    return () => subscribers.delete(notify);
  },
  // Only when the given link is still the current one: a cleared link can be
  // opened again later.
  clear(link: ShownLink | null = current?.link ?? null) {
    if (!current || current.link !== link) return;
    if (current.digest) handled.delete(current.digest);
    current = null;
    for (const notify of subscribers) notify(null);
  },
};

export function setCallbackReceiver(next: ((link: CallbackLink) => void) | null) {
  receiver = next;
}
export const callbackReceiver = () => receiver;

async function handleBatch(texts: readonly unknown[]) {
  for (const text of texts) {
    if (typeof text !== "string") continue;
    const link = parseDeepLink(text);
    if (!link) continue;
    const digest = await digestOf(link);
    if (handled.has(digest) || inBatch.has(digest) || current?.digest === digest) continue;
    handled.add(digest);
    inBatch.add(digest);
    if (link.kind === "callback") receiver?.(link);
    else setCurrent({ link, digest });
  }
}

export function handleLinks(texts: unknown): Promise<void> {
  const list = Array.isArray(texts) ? texts : [];
  running += 1;
  const run = batches.then(() => handleBatch(list));
  batches = run
    .catch(() => setCurrent({ link: { kind: "unavailable" } }))
    .finally(() => {
      running -= 1;
      if (running === 0) inBatch.clear();
    });
  return batches;
}

let started: Promise<void> | undefined;

export function startDeepLinks(): Promise<void> {
  started ??= (async () => {
    const ipc = bridge();
    if (!isDesktopApp() || !ipc) return;
    try {
      ipc.listen("deep-link://new-url", ({ payload }) => void handleLinks(payload));
      const first = await invoke<unknown>("plugin:deep-link|get_current");
      if (first) await handleLinks(first);
    } catch {
      setCurrent({ link: { kind: "unavailable" } });
      throw new Error("deep_links_unavailable");
    }
  })();
  return started;
}
