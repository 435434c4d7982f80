// The rule both workspaces cache records by: a removed id never comes back,
// and an older answer never replaces a newer one.
export interface Versioned {
  id: string;
  version: number;
  mediaVersion?: number;
}

export function newerRecord<T extends Versioned>(cached: T | undefined, next: T, removed: ReadonlySet<string>): boolean {
  if (removed.has(next.id)) return false;
  if (!cached) return true;
  if (next.version !== cached.version) return next.version > cached.version;
  // Equal record versions: an asset's file may still have moved on.
  return next.mediaVersion === undefined || cached.mediaVersion === undefined || next.mediaVersion >= cached.mediaVersion;
}
