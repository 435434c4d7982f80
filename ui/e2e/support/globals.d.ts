// The test hooks that development builds install (see src/gallery/harness.ts).
interface PelloraHarness {
  setState(key: string, value: unknown): void;
  getState(key: string): unknown;
  activateLanguage(value: string): Promise<boolean>;
  readLanguage(): Promise<string>;
  saveLanguage(value: string): Promise<void>;
  applyAppearance(value: string): void;
  readAppearance(): Promise<string>;
  saveAppearance(value: string): Promise<void>;
  translate(id: string): string;
  locale(): string;
  sql(query: string, params?: unknown[]): Promise<Record<string, unknown>[]>;
  apiRequest(path: string): Promise<unknown>;
}

interface Window {
  pellora?: PelloraHarness;
  __PELLORA_IPC__?: unknown;
  __PELLORA_API_BASE__?: string;
}
