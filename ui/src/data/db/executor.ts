// The three operations every storage path of the local database offers.
export interface Executor {
  run(sql: string, params?: unknown[]): Promise<{ rowsAffected: number; lastInsertId: number }>;
  all(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]>;
  close(): Promise<void>;
}
