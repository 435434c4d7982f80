// The SQL plug-in: SQLite databases in the data folder.
import { invoke } from "./ipc";

export type SqlValue = string | number | boolean | null;

export async function sqlLoad(db: string): Promise<string> {
  return invoke<string>("plugin:sql|load", { db });
}

export async function sqlExecute(db: string, query: string, values: unknown[] = []): Promise<{ rowsAffected: number; lastInsertId: number }> {
  const [rowsAffected, lastInsertId] = await invoke<[number, number | null | undefined]>("plugin:sql|execute", { db, query, values });
  return { rowsAffected, lastInsertId: lastInsertId ?? 0 };
}

// Rows come back as objects whose keys follow the statement's column order.
export function sqlSelect(db: string, query: string, values: unknown[] = []): Promise<Record<string, unknown>[]> {
  return invoke<Record<string, unknown>[]>("plugin:sql|select", { db, query, values });
}

export function sqlClose(db: string): Promise<boolean> {
  return invoke<boolean>("plugin:sql|close", { db });
}
