// The local database inside the desktop app: SQLite through the SQL plug-in.
import { sqlClose, sqlExecute, sqlLoad, sqlSelect } from "../../api/sql";
import type { Executor } from "./executor";

export const DATABASE = "sqlite:pellora.db";

export async function createDesktopExecutor(): Promise<Executor> {
  await sqlLoad(DATABASE);
  return {
    run: (sql, params = []) => sqlExecute(DATABASE, sql, params),
    all: (sql, params = []) => sqlSelect(DATABASE, sql, params),
    async close() {
      await sqlClose(DATABASE);
    },
  };
}
