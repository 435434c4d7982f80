// The key-value store plug-in: JSON store files in the data folder, addressed
// by file name. Writes stay in memory on the native side until `save`.
import { invoke } from "./ipc";

export interface StoreFile {
  readonly path: string;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  entries(): Promise<[string, unknown][]>;
  save(): Promise<void>;
}

const call = <T>(command: string, args: Record<string, unknown>) => invoke<T>(`plugin:store|${command}`, args);

export async function openStore(path: string): Promise<StoreFile> {
  await call("load", { path });
  return {
    path,
    async get(key) {
      const answer = await call<{ exists: boolean; value: unknown }>("get", { path, key });
      return answer.exists ? answer.value : undefined;
    },
    async set(key, value) {
      await call("set", { path, key, value });
    },
    delete: (key) => call<boolean>("delete", { path, key }),
    entries: () => call<[string, unknown][]>("entries", { path }),
    async save() {
      await call("save", { path });
    },
  };
}
