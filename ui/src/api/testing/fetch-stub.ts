// A scripted stand-in for the network in logic tests: answers by method and
// path, with a log of what was sent. Handlers may hold an answer back until
// the test releases it.
export interface Sent {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
}

type Handler = (sent: Sent) => Response | Promise<Response>;

export const json = (status: number, body?: unknown, headers: Record<string, string> = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { ...(body === undefined ? {} : { "Content-Type": "application/json" }), ...headers },
  });

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function stubFetch(routes: Record<string, Handler>) {
  const sent: Sent[] = [];
  globalThis.fetch = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const method = (init.method ?? "GET").toUpperCase();
    const entry: Sent = {
      method,
      path: url.pathname,
      headers: new Headers(init.headers),
      body: typeof init.body === "string" ? JSON.parse(init.body) : (init.body ?? undefined),
    };
    sent.push(entry);
    const handler = routes[`${method} ${url.pathname}`];
    if (!handler) throw new TypeError("Failed to fetch");
    if (init.signal?.aborted) throw init.signal.reason;
    return handler(entry);
  }) as typeof fetch;
  return {
    sent,
    count: (method: string, path: string) => sent.filter((s) => s.method === method && s.path === path).length,
  };
}

export const record = (user: string, n: number) => ({
  accessToken: `a-${user}-${n}`,
  refreshToken: `r-${user}-${n}`,
  expiresAt: 1,
  user: { id: user, email: `${user}@example.test` },
});

export const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
