// Brings the schema up to date: each migration file not yet recorded in
// `_migrations` runs statement by statement, then is recorded. Nothing runs
// in a transaction, so a file that failed halfway runs again from its start
// next time, passing over what already exists.
import type { Executor } from "./executor";

export interface Migration {
  name: string;
  sql: string;
}

export const BREAKPOINT = "--> statement-breakpoint";

export function splitStatements(sql: string): string[] {
  return sql
    .split(BREAKPOINT)
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

const alreadyDone = (error: unknown) => /already exists|duplicate/i.test(error instanceof Error ? error.message : String(error));

export async function migrate(db: Executor, migrations: Migration[], now: () => number = Date.now): Promise<string[]> {
  await db.run("CREATE TABLE IF NOT EXISTS _migrations (name TEXT PRIMARY KEY, applied_at INTEGER NOT NULL)");
  const applied = new Set((await db.all("SELECT name FROM _migrations")).map((row) => String(row.name)));
  const pending = migrations
    .map((m) => ({ ...m, name: m.name.slice(m.name.lastIndexOf("/") + 1) }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    .filter((m) => !applied.has(m.name));
  for (const migration of pending) {
    for (const statement of splitStatements(migration.sql)) {
      try {
        await db.run(statement);
      } catch (error) {
        if (!alreadyDone(error)) throw error;
      }
    }
    await db.run("INSERT INTO _migrations (name, applied_at) VALUES (?, ?)", [migration.name, now()]);
  }
  return pending.map((m) => m.name);
}
