// The migration files, built into the interface.
import type { Migration } from "./migrator";

const files = import.meta.glob<string>("../../../migrations/*.sql", { query: "?raw", import: "default", eager: true });

export const migrations: Migration[] = Object.entries(files).map(([name, sql]) => ({ name, sql }));
