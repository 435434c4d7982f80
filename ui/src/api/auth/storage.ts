// Where the person's saved sign-in lives. In a plain browser: the JSON text
// under the local-storage key `session`. In the desktop app the two tokens go
// to the system's secret store through the shell, and the store file
// session.json keeps the rest with a marker that the tokens are stored; when
// the shell has no secret store the whole record stays in session.json (the
// shell keeps that file private to the person).
import { isDesktopApp, invoke } from "../ipc";
import { openStore, type StoreFile } from "../store";

export interface SignInUser {
  id: string;
  email: string;
  [field: string]: unknown;
}

export interface SavedSignIn {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  user: SignInUser;
}

export interface SignInStorage {
  read(): Promise<SavedSignIn | null>;
  write(record: SavedSignIn): Promise<void>;
  remove(): Promise<void>;
}

const KEY = "session";

export function isSavedSignIn(value: unknown): value is SavedSignIn {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  const user = v.user as Record<string, unknown> | null | undefined;
  return (
    typeof v.accessToken === "string" &&
    typeof v.refreshToken === "string" &&
    typeof v.expiresAt === "number" &&
    typeof user === "object" &&
    user !== null &&
    typeof user.id === "string" &&
    typeof user.email === "string"
  );
}

export const browserStorage: SignInStorage = {
  async read() {
    const text = localStorage.getItem(KEY);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isSavedSignIn(value) ? value : null;
  },
  async write(record) {
    localStorage.setItem(KEY, JSON.stringify(record));
  },
  async remove() {
    localStorage.removeItem(KEY);
  },
};

interface FileRecord {
  user: SignInUser;
  expiresAt: number;
  tokensStored?: true;
  accessToken?: string;
  refreshToken?: string;
}

let file: Promise<StoreFile> | undefined;

function sessionFile(): Promise<StoreFile> {
  file ??= openStore("session.json").catch((error: unknown) => {
    file = undefined;
    throw error;
  });
  return file;
}

interface StoredTokens {
  accessToken: string;
  refreshToken: string;
}

function isStoredTokens(value: unknown): value is StoredTokens {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.accessToken === "string" && typeof v.refreshToken === "string";
}

// Loaded once, then written through: the queue in signin.ts is the only
// caller, one operation at a time.
class DesktopStorage implements SignInStorage {
  private loaded: Promise<SavedSignIn | null> | undefined;
  private record: SavedSignIn | null = null;

  read(): Promise<SavedSignIn | null> {
    this.loaded ??= this.load().then(
      (record) => (this.record = record),
      (error: unknown) => {
        this.loaded = undefined;
        throw error;
      },
    );
    return this.loaded.then(() => this.record);
  }

  private async load(): Promise<SavedSignIn | null> {
    const value = (await (await sessionFile()).get(KEY)) as FileRecord | undefined;
    if (typeof value !== "object" || value === null) return null;
    if (value.tokensStored !== true) {
      return isSavedSignIn(value) ? value : null;
    }
    if (typeof value.user?.id !== "string") return null;
    // The secret store keeps one pair per user id.
    const tokens = await invoke<unknown>("auth_session_get", { userId: value.user.id });
    if (!isStoredTokens(tokens)) return null;
    const record = { user: value.user, expiresAt: value.expiresAt, accessToken: tokens.accessToken, refreshToken: tokens.refreshToken };
    return isSavedSignIn(record) ? record : null;
  }

  async write(record: SavedSignIn): Promise<void> {
    const store = await sessionFile();
    // The secret first: session.json names it only once it is stored.
    const answer = await invoke<{ stored?: unknown } | null>("auth_session_set", {
      userId: record.user.id,
      accessToken: record.accessToken,
      refreshToken: record.refreshToken,
    });
    const kept: FileRecord =
      answer?.stored === true ? { user: record.user, expiresAt: record.expiresAt, tokensStored: true } : { ...record };
    const before = (await store.get(KEY)) as FileRecord | undefined;
    await store.set(KEY, kept);
    await store.save();
    this.record = record;
    // Another person's pair is no longer named by the file, and neither is
    // this person's older pair once the file holds the tokens itself.
    const other = before?.user?.id;
    if (typeof other === "string" && other !== record.user.id) await forget(other);
    if (answer?.stored !== true) await forget(record.user.id);
  }

  async remove(): Promise<void> {
    const store = await sessionFile();
    const held = (await store.get(KEY)) as FileRecord | undefined;
    // The secret first: a marker whose secret is gone reads as signed out,
    // whereas a secret without a marker would linger. A record that holds its
    // own tokens named no secret, so removing it needs no secret store (there
    // may be none on this computer).
    if (held?.tokensStored === true && typeof held.user?.id === "string") await invoke("auth_session_clear", { userId: held.user.id });
    // A pair left from before the tokens moved into the file goes too, when
    // the store can be reached.
    else if (typeof held?.user?.id === "string") await forget(held.user.id);
    await store.delete(KEY);
    await store.save();
    this.record = null;
  }
}

// Best effort: a secret nothing names any more is removed if the store
// answers; a store that can't be reached leaves nothing to read it by.
const forget = (userId: string) => invoke("auth_session_clear", { userId }).then(
  () => undefined,
  () => undefined,
);

let desktop: DesktopStorage | undefined;

export function signInStorage(): SignInStorage {
  if (!isDesktopApp()) return browserStorage;
  desktop ??= new DesktopStorage();
  return desktop;
}

// Tests: drop the loaded record and the store handle.
export function forgetLoadedSignIn() {
  desktop = undefined;
  file = undefined;
}
