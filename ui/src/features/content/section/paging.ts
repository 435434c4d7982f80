// Reading a whole list page by page: 100 items a page, at most 20 pages.
export const PAGE_LIMIT = 100;
export const PAGES_MOST = 20;

export type Request = <T>(path: string, options?: { signal?: AbortSignal }) => Promise<T>;

export async function fetchAllPages<T>(request: Request, path: string, cursorParam: string, signal?: AbortSignal): Promise<{ items: T[]; more: boolean }> {
  const items: T[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < PAGES_MOST; page++) {
    const query: string = `limit=${PAGE_LIMIT}` + (cursor !== null ? `&${cursorParam}=${encodeURIComponent(cursor)}` : "");
    const answer = await request<{ items?: T[]; nextCursor?: string | null }>(`${path}${path.includes("?") ? "&" : "?"}${query}`, { signal });
    items.push(...(Array.isArray(answer?.items) ? answer.items : []));
    cursor = typeof answer?.nextCursor === "string" && answer.nextCursor !== "" ? answer.nextCursor : null;
    if (cursor === null) return { items, more: false };
  }
  return { items, more: true };
}
