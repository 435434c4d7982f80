// The local database in a plain browser: SQLite compiled to WebAssembly, the
// whole file kept in browser storage as Base64 and saved at most once per
// quiet period (and when the page goes away).
import initSqlJs, { type BindParams, type Database } from "sql.js";
import wasmUrl from "sql.js/dist/sql-wasm.wasm?url";
import type { Executor } from "./executor";

export const PAGE_DB_KEY = "pellora.dev.db";
export const PAGE_SAVE_DELAY_MS = 500;

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export async function createPageExecutor(): Promise<Executor> {
  const SQL = await initSqlJs({ locateFile: () => wasmUrl });
  const stored = localStorage.getItem(PAGE_DB_KEY);
  const db: Database = stored ? new SQL.Database(fromBase64(stored)) : new SQL.Database();
  let changed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const save = () => {
    clearTimeout(timer);
    if (!changed) return;
    changed = false;
    localStorage.setItem(PAGE_DB_KEY, toBase64(db.export()));
  };
  addEventListener("pagehide", save);

  return {
    async run(sql, params = []) {
      db.run(sql, params as BindParams);
      const rowsAffected = db.getRowsModified();
      changed = true;
      clearTimeout(timer);
      timer = setTimeout(save, PAGE_SAVE_DELAY_MS);
      return { rowsAffected, lastInsertId: 0 };
    },
    async all(sql, params = []) {
      const statement = db.prepare(sql);
      try {
        statement.bind(params as BindParams);
        const rows: Record<string, unknown>[] = [];
        while (statement.step()) rows.push(statement.getAsObject());
        return rows;
      } finally {
        statement.free();
      }
    },
    async close() {
      save();
      removeEventListener("pagehide", save);
      db.close();
    },
  };
}
