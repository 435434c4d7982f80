// The test hooks the gallery page installs (see src/gallery/harness.ts).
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
}

interface Window {
  pellora?: PelloraHarness;
  __PELLORA_IPC__?: unknown;
}
