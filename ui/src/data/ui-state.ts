// Interface state: one flat map of small JSON values, read synchronously and
// written through to storage with a debounced save, so a burst of changes
// costs one write of the file.
import { isDesktopApp } from "../api/ipc";
import { openStore, type StoreFile } from "../api/store";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Check<T> = (value: unknown) => value is T;

export const STATE_FILE = "ui-state.json";
export const STATE_KEY = "pellora.ui-state";
export const SAVE_DELAY_MS = 200;

const map = new Map<string, Json>();
let desktop = false;
let file: Promise<StoreFile> | undefined;
// Desktop writes reach the plug-in one after another, in the order made.
let queue: Promise<unknown> = Promise.resolve();
let timer: ReturnType<typeof setTimeout> | undefined;
let browserDirty = false;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export async function loadState(): Promise<void> {
  map.clear();
  desktop = isDesktopApp();
  try {
    if (desktop) {
      file = openStore(STATE_FILE);
      for (const [key, value] of await (await file).entries()) map.set(key, value as Json);
    } else {
      const parsed: unknown = JSON.parse(localStorage.getItem(STATE_KEY) ?? "null");
      if (isObject(parsed)) for (const [key, value] of Object.entries(parsed)) map.set(key, value as Json);
      addEventListener("pagehide", flushBrowser);
    }
  } catch {
    map.clear();
    file = undefined;
  }
}

export function getState<T>(key: string, check: Check<T>): T | undefined {
  const value = map.get(key);
  return value !== undefined && check(value) ? value : undefined;
}

export function keysWithPrefix(prefix: string): string[] {
  return [...map.keys()].filter((key) => key.startsWith(prefix));
}

export function setState(key: string, value: Json | undefined): void {
  if (value === undefined) map.delete(key);
  else map.set(key, value);
  if (desktop) writeDesktop(key, value);
  else {
    browserDirty = true;
    restartTimer(flushBrowser);
  }
}

// Writes what is pending now rather than after the debounce, for records
// that must be on disk before a request leaves.
export async function flushState(): Promise<void> {
  if (desktop) {
    clearTimeout(timer);
    saveDesktop();
    await queue;
  } else flushBrowser();
}

function restartTimer(save: () => void) {
  clearTimeout(timer);
  timer = setTimeout(save, SAVE_DELAY_MS);
}

function writeDesktop(key: string, value: Json | undefined) {
  queue = queue
    .then(async () => {
      file ??= openStore(STATE_FILE);
      const store = await file;
      if (value === undefined) await store.delete(key);
      else await store.set(key, value);
    })
    .catch(() => {})
    .finally(() => restartTimer(saveDesktop));
}

function saveDesktop() {
  queue = queue.then(async () => (await file)?.save()).catch(() => {});
}

function flushBrowser() {
  if (!browserDirty) return;
  browserDirty = false;
  clearTimeout(timer);
  try {
    localStorage.setItem(STATE_KEY, JSON.stringify(Object.fromEntries(map)));
  } catch {
    // A full or refused storage keeps the change in memory only.
  }
}
