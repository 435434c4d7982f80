// Preferences: the store file settings.json in the desktop app, plain
// browser-storage keys of the same names elsewhere.
import { isDesktopApp } from "../api/ipc";
import { openStore, type StoreFile } from "../api/store";

let store: Promise<StoreFile> | undefined;

function settingsStore(): Promise<StoreFile> {
  store ??= openStore("settings.json").catch((error: unknown) => {
    store = undefined;
    throw error;
  });
  return store;
}

export async function readSetting(key: string): Promise<string | undefined> {
  if (isDesktopApp()) {
    const value = await (await settingsStore()).get(key);
    return typeof value === "string" ? value : undefined;
  }
  return localStorage.getItem(key) ?? undefined;
}

export async function writeSetting(key: string, value: string): Promise<void> {
  if (isDesktopApp()) {
    const file = await settingsStore();
    await file.set(key, value);
    await file.save();
    return;
  }
  localStorage.setItem(key, value);
}
