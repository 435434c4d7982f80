// The person's saved sign-in: every read and write runs one at a time on a
// queue, and a revision counter lets running work notice that the sign-in
// changed under it (a new attempt or a clearing raises it; a renewal doesn't).
import { apiBase } from "../base";
import { fetchAnswer } from "../network";
import { signInStorage, type SavedSignIn } from "./storage";

export type { SavedSignIn, SignInUser } from "./storage";

export const abortError = (message: string) => new DOMException(message, "AbortError");
export const isAbortError = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

let revision = 0;
let currentAttempt: object | undefined;
let queue: Promise<unknown> = Promise.resolve();

export const signInRevision = () => revision;

function queued<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.catch(() => undefined);
  return run;
}

const read = () => signInStorage().read();
const write = (record: SavedSignIn | null) => (record ? signInStorage().write(record) : signInStorage().remove());

// Puts back what was saved before a failed write; the first failure is the
// one the caller hears about.
async function restore(previous: SavedSignIn | null) {
  try {
    await write(previous);
  } catch {
    // Nothing more can be done here.
  }
}

export function readSavedSignIn(): Promise<SavedSignIn | null> {
  return queued(read).catch(() => null);
}

export interface SignInAttempt {
  save(record: SavedSignIn): Promise<void>;
}

export function beginSignIn(signal?: AbortSignal): SignInAttempt {
  revision += 1;
  const marker = {};
  currentAttempt = marker;
  const test = () => {
    if (signal?.aborted) throw signal.reason;
    if (currentAttempt !== marker) throw abortError("Sign-in superseded");
  };
  return {
    save: (record) =>
      queued(async () => {
        test();
        const previous = await read();
        test();
        try {
          await write(record);
          test();
        } catch (error) {
          await restore(previous);
          throw error;
        }
      }),
  };
}

const sameTokens = (a: SavedSignIn | null, b: SavedSignIn) =>
  a !== null && a.accessToken === b.accessToken && a.refreshToken === b.refreshToken;

export function tokenReplacer(saved: SavedSignIn) {
  const created = revision;
  return {
    replace: (next: SavedSignIn | null): Promise<boolean> =>
      queued(async () => {
        const previous = await read();
        if (revision !== created || !sameTokens(previous, saved)) return false;
        try {
          await write(next);
          if (revision !== created) throw abortError("Session changed");
        } catch (error) {
          await restore(previous);
          throw error;
        }
        return true;
      }),
  };
}

export interface ExpectedSignIn {
  session: SavedSignIn | null;
  revision: number;
}

function startClearing(expected?: ExpectedSignIn): { revision: number; done: Promise<void> } {
  if (expected && revision !== expected.revision) {
    return { revision, done: Promise.reject(abortError("Session changed")) };
  }
  revision += 1;
  const mine = revision;
  currentAttempt = undefined;
  const done = queued(async () => {
    if (expected) {
      const saved = await read();
      const differs =
        saved !== null &&
        (expected.session === null ||
          saved.user.id !== expected.session.user.id ||
          !sameTokens(saved, expected.session));
      if (revision !== mine || differs) throw abortError("Session changed");
    }
    await write(null);
  });
  return { revision: mine, done };
}

export const clearSavedSignIn = (expected?: ExpectedSignIn) => startClearing(expected).done;

export class SignOutError extends Error {
  override name = "SignOutError";
  constructor(
    readonly session: SavedSignIn | null,
    readonly revision: number,
    readonly removalCause: unknown,
  ) {
    super("Could not remove the saved session from this device.");
  }
}

export function postJson(path: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  return fetchAnswer(apiBase() + path, {
    method: "POST",
    credentials: "omit",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    signal,
  });
}

export function sendLogout(refreshToken: string) {
  postJson("/auth/native/logout", { refreshToken }).catch(() => undefined);
}

export async function performSignOut(earlier?: SignOutError): Promise<void> {
  if (earlier && revision !== earlier.revision) throw earlier;
  const record = earlier ? earlier.session : await readSavedSignIn();
  const clearing = startClearing(earlier ? { session: earlier.session, revision: earlier.revision } : undefined);
  let failure: SignOutError | undefined;
  try {
    await clearing.done;
  } catch (cause) {
    failure = new SignOutError(record, clearing.revision, cause);
  }
  if (record) sendLogout(record.refreshToken);
  if (failure) throw failure;
}

export type AuthErrorCode =
  | "network"
  | "rate_limited"
  | "invalid_or_expired_token"
  | "weak_password"
  | "email_in_use"
  | "invalid_credentials"
  | "invalid_input"
  | "generic";

export class AuthError extends Error {
  override name = "AuthError";
  constructor(
    readonly code: AuthErrorCode,
    readonly retryAfter = 0,
  ) {
    super(code);
  }
}

// Seconds to wait from a Retry-After text: whole seconds or an HTTP date;
// at least 1, and 60 when nothing usable was given.
export function retryAfterSeconds(text: string, now = Date.now()): number {
  let seconds = Number.NaN;
  if (/^\d+$/.test(text)) seconds = Number(text);
  else if (text) seconds = Math.ceil((Date.parse(text) - now) / 1000);
  return Number.isFinite(seconds) ? Math.max(1, seconds) : 60;
}

const PASSED_THROUGH: readonly string[] = ["invalid_or_expired_token", "weak_password", "email_in_use"];

export async function authPost(route: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
  let response: Response;
  try {
    response = await postJson(`/auth/native/${route}`, body, signal);
  } catch {
    throw new AuthError("network");
  }
  let parsed: unknown;
  try {
    parsed = await response.json();
  } catch {
    parsed = undefined;
  }
  if (response.ok) {
    if (parsed === undefined) throw new AuthError("generic");
    return parsed;
  }
  const answer = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
  if (response.status === 429) {
    const header = response.headers.get("Retry-After");
    const text = header ?? (answer.retryAfter !== undefined && answer.retryAfter !== null ? String(answer.retryAfter) : "");
    throw new AuthError("rate_limited", retryAfterSeconds(text));
  }
  const code = typeof answer.code === "string" ? answer.code : answer.error;
  if (typeof code === "string" && PASSED_THROUGH.includes(code)) throw new AuthError(code as AuthErrorCode);
  if (response.status === 401) throw new AuthError("invalid_credentials");
  if (response.status === 400) throw new AuthError("invalid_input");
  throw new AuthError("generic");
}

// The record an answer of `password` or `token` becomes.
export function recordFromAnswer(answer: unknown): SavedSignIn {
  const a = (answer ?? {}) as Record<string, unknown>;
  const record = {
    accessToken: a.accessToken,
    refreshToken: a.refreshToken,
    expiresAt: Date.now() + Number(a.expiresIn) * 1000,
    user: a.user,
  };
  const user = record.user as Record<string, unknown> | undefined;
  if (
    typeof record.accessToken !== "string" ||
    typeof record.refreshToken !== "string" ||
    !Number.isFinite(record.expiresAt) ||
    typeof user?.id !== "string" ||
    typeof user.email !== "string"
  ) {
    throw new AuthError("generic");
  }
  return record as SavedSignIn;
}

export async function passwordSignIn(email: string, password: string, signal?: AbortSignal): Promise<SavedSignIn> {
  const attempt = beginSignIn(signal);
  const record = recordFromAnswer(await authPost("password", { email, password }, signal));
  await attempt.save(record);
  return record;
}

export async function registerAccount(email: string, password: string, signal?: AbortSignal): Promise<void> {
  await authPost("register", { email, password }, signal);
}

export async function requestPasswordReset(email: string, signal?: AbortSignal): Promise<void> {
  await authPost("forgot-password", { email }, signal);
}

export async function resetPassword(token: string, newPassword: string, signal?: AbortSignal): Promise<void> {
  await authPost("reset-password", { token, newPassword }, signal);
  await clearSavedSignIn();
}
