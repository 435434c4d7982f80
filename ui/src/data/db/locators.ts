// Where the source file of an uploaded medium lies on this computer.
import { and, eq } from "drizzle-orm";
import type { Database } from "./database";
import { mediaFileLocators as t } from "./schema";

export interface LocatorKey {
  accountId: string;
  projectId: string;
  mediaId: string;
}

const where = (key: LocatorKey) => and(eq(t.accountId, key.accountId), eq(t.projectId, key.projectId), eq(t.mediaId, key.mediaId));

export async function rememberLocator(db: Database, key: LocatorKey, path: string, now = new Date()): Promise<void> {
  await db
    .insert(t)
    .values({ ...key, path, updatedAt: now })
    .onConflictDoUpdate({ target: [t.accountId, t.projectId, t.mediaId], set: { path, updatedAt: now } });
}

export async function forgetLocator(db: Database, key: LocatorKey): Promise<void> {
  await db.delete(t).where(where(key));
}

export async function locatorPath(db: Database, key: LocatorKey): Promise<string | undefined> {
  const rows = await db.select({ path: t.path }).from(t).where(where(key)).limit(1);
  return rows[0]?.path;
}
