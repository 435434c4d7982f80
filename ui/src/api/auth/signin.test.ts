import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  AuthError,
  authPost,
  beginSignIn,
  passwordSignIn,
  performSignOut,
  readSavedSignIn,
  resetPassword,
  retryAfterSeconds,
  SignOutError,
  tokenReplacer,
} from "./signin";
import { forgetLoadedSignIn } from "./storage";
import { deferred, json, record, stubFetch, tick } from "../testing/fetch-stub";

const saved = () => JSON.parse(localStorage.getItem("session") ?? "null");
const answer = (user: string, n: number) => {
  const { expiresAt: _, ...rest } = record(user, n);
  return { ...rest, expiresIn: 900 };
};

beforeEach(() => localStorage.clear());

describe("answers of the /auth/native/ routes", () => {
  const now = Date.parse("2026-01-01T00:00:00Z");
  it.each([
    ["120", 120, now],
    [new Date(now + 31_000).toUTCString(), 31, now + 800],
    [new Date(now - 5_000).toUTCString(), 1, now],
    ["0", 1, now],
    ["", 60, now],
    ["soon", 60, now],
  ])("Retry-After %j waits %i seconds", (text, seconds, at) => {
    // An HTTP date 30.2 seconds ahead rounds up to 31.
    expect(retryAfterSeconds(text, at)).toBe(seconds);
  });

  it.each([
    [json(429, { retryAfter: 45 }), "rate_limited", 45],
    [json(429, {}, { "Retry-After": "7" }), "rate_limited", 7],
    [json(429, {}), "rate_limited", 60],
    [json(401, { code: "weak_password" }), "weak_password", 0],
    [json(409, { error: "email_in_use" }), "email_in_use", 0],
    [json(400, { error: "invalid_or_expired_token" }), "invalid_or_expired_token", 0],
    [json(401, { error: "bad" }), "invalid_credentials", 0],
    [json(400, { error: "other" }), "invalid_input", 0],
    [new Response(null, { status: 500 }), "generic", 0],
    [new Response("<html>", { status: 200 }), "generic", 0],
  ])("%#: fails with %s", async (response, code, retryAfter) => {
    stubFetch({ "POST /auth/native/password": () => response });
    const failure = await authPost("password", {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AuthError);
    expect(failure).toMatchObject({ code, retryAfter, message: code });
  });

  it("a request that never reaches the backend is a network failure", async () => {
    stubFetch({});
    await expect(authPost("register", {})).rejects.toMatchObject({ code: "network" });
  });
});

describe("the sign-in queue and revision", () => {
  it("an attempt whose answer arrives after a newer attempt's is superseded", async () => {
    const first = deferred<Response>();
    const second = deferred<Response>();
    const answers = [first.promise, second.promise];
    stubFetch({ "POST /auth/native/password": () => answers.shift()! });
    const a = passwordSignIn("a@example.test", "pw-aaaaaaa");
    const b = passwordSignIn("b@example.test", "pw-bbbbbbb");
    second.resolve(json(200, answer("b", 1)));
    await expect(b).resolves.toMatchObject({ accessToken: "a-b-1" });
    first.resolve(json(200, answer("a", 1)));
    await expect(a).rejects.toThrow("Sign-in superseded");
    expect(saved()).toMatchObject({ accessToken: "a-b-1", user: { id: "b" } });
  });

  it("sign-out while a sign-in waits: nothing is saved and the logout names the earlier record", async () => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    const pending = deferred<Response>();
    const net = stubFetch({ "POST /auth/native/password": () => pending.promise, "POST /auth/native/logout": () => json(200, {}) });
    const signIn = passwordSignIn("v@example.test", "pw-vvvvvvv");
    await performSignOut();
    pending.resolve(json(200, answer("v", 1)));
    await expect(signIn).rejects.toThrow("Sign-in superseded");
    expect(saved()).toBeNull();
    expect(net.sent.filter((s) => s.path === "/auth/native/logout").map((s) => s.body)).toEqual([{ refreshToken: "r-u-1" }]);
  });

  it("sign-out with nothing saved sends no logout", async () => {
    const net = stubFetch({});
    await performSignOut();
    expect(net.sent).toEqual([]);
  });

  it("a failed write puts the previous record back", async () => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    const set = localStorage.setItem.bind(localStorage);
    let writes = 0;
    localStorage.setItem = (key: string, value: string) => {
      if (++writes === 1) throw new Error("disk full");
      set(key, value);
    };
    try {
      await expect(beginSignIn().save(record("v", 1))).rejects.toThrow("disk full");
    } finally {
      localStorage.setItem = set;
    }
    expect(saved()).toEqual(record("u", 1));
  });

  it("a failed removal keeps the sign-out error, and its retry after a new attempt changes nothing", async () => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    stubFetch({ "POST /auth/native/logout": () => json(200, {}) });
    const remove = localStorage.removeItem.bind(localStorage);
    localStorage.removeItem = () => {
      throw new Error("locked");
    };
    let failure: unknown;
    try {
      failure = await performSignOut().catch((e: unknown) => e);
    } finally {
      localStorage.removeItem = remove;
    }
    expect(failure).toBeInstanceOf(SignOutError);
    expect(failure).toMatchObject({ message: "Could not remove the saved session from this device.", session: record("u", 1) });
    beginSignIn();
    await expect(performSignOut(failure as SignOutError)).rejects.toBe(failure);
    expect(saved()).toEqual(record("u", 1));
  });

  it("a retried sign-out removes the record it failed to remove", async () => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    stubFetch({ "POST /auth/native/logout": () => json(200, {}) });
    const remove = localStorage.removeItem.bind(localStorage);
    localStorage.removeItem = () => {
      throw new Error("locked");
    };
    const failure = await performSignOut().catch((e: unknown) => e);
    localStorage.removeItem = remove;
    await performSignOut(failure as SignOutError);
    expect(saved()).toBeNull();
  });

  it.each([
    ["tokens that no longer match", () => localStorage.setItem("session", JSON.stringify(record("u", 2))), false, record("u", 2)],
    ["a sign-in attempt in between", () => beginSignIn(), false, record("u", 1)],
    ["nothing in between", () => undefined, true, record("u", 9)],
  ])("a replacement after %s", async (_, between, wrote, after) => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    const replacer = tokenReplacer(record("u", 1));
    between();
    await expect(replacer.replace(record("u", 9))).resolves.toBe(wrote);
    expect(saved()).toEqual(after);
  });

  it("a password reset removes the saved sign-in", async () => {
    localStorage.setItem("session", JSON.stringify(record("u", 1)));
    stubFetch({ "POST /auth/native/reset-password": () => json(200, { ok: true }) });
    await resetPassword("t".repeat(32), "new-password");
    await expect(readSavedSignIn()).resolves.toBeNull();
  });
});

// The shell's store plug-in and secret-store commands, in memory.
function desktopBridge(options: { secretStore: boolean; refusesWrites?: boolean; file?: Record<string, unknown>; secret?: unknown }) {
  const file = new Map(Object.entries(options.file ?? {}));
  let secret: unknown = options.secret ?? null;
  const bridge = {
    async invoke(name: string, args: { key?: string; value?: unknown; userId?: string; accessToken?: string; refreshToken?: string }) {
      switch (name) {
        case "plugin:store|load":
        case "plugin:store|save":
          return null;
        case "plugin:store|get":
          return { exists: file.has(args.key!), value: file.get(args.key!) };
        case "plugin:store|set":
          file.set(args.key!, args.value);
          return null;
        case "plugin:store|delete":
          return file.delete(args.key!);
        case "auth_session_get":
          return (secret as { userId?: string } | null)?.userId === args.userId ? { ...(secret as object), userId: undefined } : null;
        case "auth_session_set":
          if (options.refusesWrites) return { stored: false, reason: "the keyring is locked" };
          if (options.secretStore) secret = { userId: args.userId, accessToken: args.accessToken, refreshToken: args.refreshToken };
          return options.secretStore ? { stored: true } : { stored: false, reason: "no secret store" };
        case "auth_session_clear":
          if (!options.secretStore) throw { code: "session_store_unavailable", message: "no secret store" };
          secret = null;
          return null;
        default:
          throw { code: "not_found", message: `Command ${name} not found` };
      }
    },
    listen: () => () => {},
  };
  return { bridge, file, secret: () => secret };
}

describe("the saved sign-in in the desktop app", () => {
  beforeEach(forgetLoadedSignIn);
  afterEach(() => {
    delete window.__PELLORA_IPC__;
    forgetLoadedSignIn();
  });

  it("keeps the tokens in the secret store and only the rest in session.json", async () => {
    const shell = desktopBridge({ secretStore: true });
    window.__PELLORA_IPC__ = shell.bridge;
    await beginSignIn().save(record("u", 1));
    expect(shell.file.get("session")).toEqual({ user: record("u", 1).user, expiresAt: 1, tokensStored: true });
    expect(shell.secret()).toEqual({ userId: "u", accessToken: "a-u-1", refreshToken: "r-u-1" });
    forgetLoadedSignIn();
    await expect(readSavedSignIn()).resolves.toEqual(record("u", 1));
  });

  it("keeps the whole record in session.json without a secret store", async () => {
    const shell = desktopBridge({ secretStore: false });
    window.__PELLORA_IPC__ = shell.bridge;
    await beginSignIn().save(record("u", 1));
    expect(shell.file.get("session")).toEqual(record("u", 1));
  });

  it("a sign-in kept in session.json leaves no older pair of that person in the secret store", async () => {
    const older = { userId: "u", accessToken: "a-old", refreshToken: "r-old" };
    const shell = desktopBridge({ secretStore: true, refusesWrites: true, secret: older });
    window.__PELLORA_IPC__ = shell.bridge;
    await beginSignIn().save(record("u", 1));
    expect(shell.file.get("session")).toEqual(record("u", 1));
    expect(shell.secret()).toBeNull();
  });

  it("sign-out of a sign-in kept in session.json removes a pair left in the secret store", async () => {
    const shell = desktopBridge({ secretStore: true, file: { session: record("u", 1) }, secret: { userId: "u", accessToken: "a", refreshToken: "r" } });
    window.__PELLORA_IPC__ = shell.bridge;
    stubFetch({ "POST /auth/native/logout": () => json(200, {}) });
    await performSignOut();
    await tick();
    expect(shell.file.has("session")).toBe(false);
    expect(shell.secret()).toBeNull();
  });

  it.each([
    ["a marker without a stored item", null],
    ["only another person's stored item", { accessToken: "x", refreshToken: "y", userId: "v" }],
  ])("reads %s as signed out", async (_, secret) => {
    const marker = { user: record("u", 1).user, expiresAt: 1, tokensStored: true };
    window.__PELLORA_IPC__ = desktopBridge({ secretStore: true, file: { session: marker }, secret }).bridge;
    await expect(readSavedSignIn()).resolves.toBeNull();
  });

  // Each way out of a sign-in, with and without a secret store on this computer.
  const endings: [string, () => Promise<unknown>][] = [
    ["sign-out", () => performSignOut()],
    ["a password reset", () => resetPassword("t".repeat(32), "new-password")],
    ["a refused renewal", () => tokenReplacer(record("u", 1)).replace(null)],
  ];
  describe.each([true, false])("with a secret store: %s", (secretStore) => {
    it.each(endings)("%s removes the file's record and the secret", async (_, end) => {
      const shell = desktopBridge({ secretStore });
      window.__PELLORA_IPC__ = shell.bridge;
      stubFetch({ "POST /auth/native/logout": () => json(200, {}), "POST /auth/native/reset-password": () => json(200, { ok: true }) });
      await beginSignIn().save(record("u", 1));
      await end();
      await tick();
      expect(shell.file.has("session")).toBe(false);
      expect(shell.secret()).toBeNull();
      forgetLoadedSignIn();
      await expect(readSavedSignIn()).resolves.toBeNull();
    });
  });

  it("a record whose secret can't be removed now stays, and sign-out fails", async () => {
    const marker = { user: record("u", 1).user, expiresAt: 1, tokensStored: true };
    const shell = desktopBridge({ secretStore: false, file: { session: marker } });
    window.__PELLORA_IPC__ = shell.bridge;
    stubFetch({});
    await expect(performSignOut()).rejects.toBeInstanceOf(SignOutError);
    expect(shell.file.get("session")).toEqual(marker);
  });
});
