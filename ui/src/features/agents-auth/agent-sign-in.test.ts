import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { forgetLoadedSignIn } from "../../api/auth/storage";
import { deferred, json, record, stubFetch, tick } from "../../api/testing/fetch-stub";
import { cleanupAgentSignIns, signInAgents, type AgentCredentials } from "./agent-sign-in";

const BASE = "https://api.pellora.app";
const OTHER = "http://127.0.0.1:9";

interface Call {
  name: string;
  args?: Record<string, unknown>;
}

// The desktop bridge with the person "u" signed in and the agent_auth
// commands answered by `commands`.
function desktop(commands: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  window.__PELLORA_IPC__ = {
    invoke: async (name, args) => {
      if (name === "plugin:store|load") return null;
      if (name === "plugin:store|get") return { exists: true, value: record("u", 1) };
      if (name.startsWith("plugin:store|") || name.startsWith("auth_session_")) return null;
      calls.push({ name, args });
      const command = commands[name];
      if (!command) throw { code: "internal", message: `no ${name}` };
      return command(args);
    },
    listen: () => () => {},
  };
  return calls;
}

const opened = (id: string) => json(201, { accessToken: `acc-${id}`, refreshToken: `ref-${id}`, expiresIn: 900, user: { id: "u", email: "u@example.test" }, session: { id } });

const credentials = (sessionId: string, user = "u", apiUrl = BASE): AgentCredentials => ({
  apiUrl,
  accessToken: `acc-${sessionId}`,
  refreshToken: `ref-${sessionId}`,
  accessExpiresAt: 1,
  user: { id: user, email: `${user}@example.test` },
  sessionId,
});

beforeAll(() => i18n.activate("en"));
beforeEach(() => {
  localStorage.clear();
  forgetLoadedSignIn();
});
afterEach(() => {
  delete window.__PELLORA_IPC__;
  forgetLoadedSignIn();
});

describe("signInAgents", () => {
  it("two quick calls for one session share one backend sign-in, stored with its expiry and backend session id", async () => {
    const answer = deferred<Response>();
    const net = stubFetch({ "POST /auth/cli/sessions": () => answer.promise });
    const calls = desktop({ agent_auth_set: () => null });
    const before = Date.now();
    const first = signInAgents("w1", "u");
    const second = signInAgents("w1", "u");
    await tick();
    answer.resolve(opened("bs1"));
    expect(await Promise.all([first, second])).toEqual([undefined, undefined]);
    expect(net.count("POST", "/auth/cli/sessions")).toBe(1);
    expect(net.sent[0]!.headers.get("Authorization")).toBe("Bearer a-u-1");
    const set = calls.filter((c) => c.name === "agent_auth_set");
    expect(set).toHaveLength(1);
    const stored = set[0]!.args as { sessionId: string; credentials: AgentCredentials };
    expect(stored.sessionId).toBe("w1");
    expect(stored.credentials).toMatchObject({ apiUrl: BASE, accessToken: "acc-bs1", refreshToken: "ref-bs1", user: { id: "u", email: "u@example.test" }, sessionId: "bs1" });
    expect(stored.credentials.accessExpiresAt).toBeGreaterThanOrEqual(before + 900_000);
    // Once done, a new call signs in again.
    stubFetch({ "POST /auth/cli/sessions": () => opened("bs2") });
    await signInAgents("w1", "u");
    expect(calls.filter((c) => c.name === "agent_auth_set")).toHaveLength(2);
  });

  it.each([
    ["a 429", () => json(429, { error: "rate_limited" }), "too many sign-ins this hour"],
    ["an expired sign-in", () => json(401, { error: "session_required" }), "the server answered 401"],
    ["a 500", () => json(500, { error: "internal" }), "the server answered 500"],
    ["no network", () => Promise.reject(new TypeError("Failed to fetch")), "the server could not be reached"],
  ])("%s gives a message and stores and revokes nothing", async (_, answer, text) => {
    const net = stubFetch({ "POST /auth/cli/sessions": answer, "POST /auth/native/refresh": () => json(401, {}) });
    const calls = desktop({ agent_auth_set: () => null });
    expect(await signInAgents("w2", "u")).toContain(text);
    expect(calls.some((c) => c.name === "agent_auth_set")).toBe(false);
    expect(net.sent.filter((s) => s.method === "DELETE" || s.path === "/auth/native/logout")).toEqual([]);
  });

  it("replaced credentials are revoked with an encoded DELETE; a session closed meanwhile revokes the new ones silently", async () => {
    const net = stubFetch({ "POST /auth/cli/sessions": () => opened("new/1"), "DELETE /auth/sessions/old%2F1": () => json(204), "POST /auth/native/logout": () => json(500, {}) });
    desktop({ agent_auth_set: () => credentials("old/1") });
    expect(await signInAgents("w3", "u")).toBeUndefined();
    await tick();
    expect(net.count("DELETE", "/auth/sessions/old%2F1")).toBe(1);
    expect(net.count("POST", "/auth/native/logout")).toBe(0);

    const again = stubFetch({ "POST /auth/cli/sessions": () => opened("bs4"), "DELETE /auth/sessions/bs4": () => json(204) });
    desktop({
      agent_auth_set: () => {
        throw { code: "not_open", message: "closed" };
      },
    });
    expect(await signInAgents("w4", "u")).toBeUndefined();
    await tick();
    expect(again.count("DELETE", "/auth/sessions/bs4")).toBe(1);

    stubFetch({ "POST /auth/cli/sessions": () => opened("bs5"), "DELETE /auth/sessions/bs5": () => json(204) });
    desktop({
      agent_auth_set: () => {
        throw { code: "io", message: "disk full" };
      },
    });
    expect(await signInAgents("w5", "u")).toBe("Agents here aren’t signed in to Pellora: their sign-in could not be saved on this computer.");
  });
});

describe("cleanupAgentSignIns", () => {
  it("forgets only what was revoked: 404 counts as gone, a 500 falls back to the agents' logout, another person's uses its own address", async () => {
    const net = stubFetch({
      "DELETE /auth/sessions/gone": () => json(404, { error: "not_found" }),
      "DELETE /auth/sessions/flaky": () => json(500, {}),
      "DELETE /auth/sessions/stuck": () => json(500, {}),
      "POST /auth/native/logout": (s) => ((s.body as { refreshToken: string }).refreshToken === "ref-stuck" ? json(500, {}) : json(204)),
    });
    const calls = desktop({
      agent_auth_leftovers: () => [
        { sessionId: "w-gone", credentials: credentials("gone") },
        { sessionId: "w-flaky", credentials: credentials("flaky") },
        { sessionId: "w-stuck", credentials: credentials("stuck") },
        { sessionId: "w-other", credentials: credentials("other", "v", OTHER) },
      ],
      agent_auth_forget: () => null,
    });
    await cleanupAgentSignIns();
    const forgotten = calls.filter((c) => c.name === "agent_auth_forget").map((c) => c.args);
    expect(forgotten).toEqual(
      expect.arrayContaining([
        { sessionId: "w-gone", backendSessionId: "gone" },
        { sessionId: "w-flaky", backendSessionId: "flaky" },
        { sessionId: "w-other", backendSessionId: "other" },
      ]),
    );
    expect(forgotten).toHaveLength(3);
    const other = net.sent.find((s) => (s.body as { refreshToken?: string } | undefined)?.refreshToken === "ref-other")!;
    expect(other.path).toBe("/auth/native/logout");
    expect(other.headers.get("Authorization")).toBeNull();
    expect(net.sent.some((s) => s.path === "/auth/sessions/other")).toBe(false);
  });

  it("a cleanup asked for while one runs starts after it", async () => {
    stubFetch({});
    const held = deferred<unknown>();
    const order: string[] = [];
    let lists = 0;
    desktop({
      agent_auth_leftovers: () => {
        lists += 1;
        order.push(`list ${lists}`);
        return lists === 1 ? held.promise : [];
      },
    });
    const first = cleanupAgentSignIns().then(() => order.push("first done"));
    const second = cleanupAgentSignIns().then(() => order.push("second done"));
    await tick();
    expect(order).toEqual(["list 1"]);
    held.resolve({ not: "a list" });
    await Promise.all([first, second]);
    expect(order).toEqual(["list 1", "first done", "list 2", "second done"]);
  });
});
