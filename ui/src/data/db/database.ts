// The local database: one executor per page, migrated before first use and
// wrapped in the typed query builder.
import { drizzle, type SqliteRemoteDatabase } from "drizzle-orm/sqlite-proxy";
import { isDesktopApp } from "../../api/ipc";
import type { Executor } from "./executor";
import { migrate } from "./migrator";
import { migrations } from "./migrations";
import * as schema from "./schema";

export type Database = SqliteRemoteDatabase<typeof schema>;

export function wrapExecutor(executor: Executor): Database {
  return drizzle(
    async (sql, params, method) => {
      if (method === "run") {
        await executor.run(sql, params);
        return { rows: [] };
      }
      const rows = (await executor.all(sql, params)).map((row) => Object.values(row));
      return { rows: method === "get" ? (rows[0] ?? []) : rows };
    },
    { schema },
  );
}

let opening: Promise<{ db: Database; executor: Executor }> | undefined;

async function open() {
  const executor = isDesktopApp()
    ? await (await import("./desktop-executor")).createDesktopExecutor()
    : await (await import("./page-executor")).createPageExecutor();
  await migrate(executor, migrations);
  return { db: wrapExecutor(executor), executor };
}

function opened() {
  opening ??= open().catch((error: unknown) => {
    opening = undefined;
    throw error;
  });
  return opening;
}

export async function openDatabase(): Promise<Database> {
  return (await opened()).db;
}

// The raw executor, for the few callers (and checks) that read the schema.
export async function openExecutor(): Promise<Executor> {
  return (await opened()).executor;
}
