import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ApiError, apiRequest, UnreadableAnswerError } from "./client";
import { batchChannelIds, channelNeeds, channelRoute, ChannelsError } from "./channels";
import { beginSignIn, performSignOut } from "./auth/signin";
import { forgetLoadedSignIn } from "./auth/storage";
import { deferred, json, record, stubFetch, tick } from "./testing/fetch-stub";

const saved = () => JSON.parse(localStorage.getItem("session") ?? "null");
const save = (value: unknown) => localStorage.setItem("session", JSON.stringify(value));
const bearer = (h: Headers) => h.get("Authorization");

// /things answers 401 to every token but the accepted one.
function backend(accepted: string, refresh: () => Response | Promise<Response>) {
  return stubFetch({
    "GET /things": (s) => (bearer(s.headers) === `Bearer ${accepted}` ? json(200, { ok: true }) : json(401, { error: "unauthorized" })),
    "POST /auth/native/refresh": refresh,
    "POST /auth/native/logout": () => json(200, {}),
  });
}

beforeEach(() => localStorage.clear());

describe("uploads", () => {
  it("a file goes as its bytes with the caller's type; JSON text keeps its type", async () => {
    save(record("u", 1));
    const net = stubFetch({ "PUT /media/m1/file": () => json(200, { ok: true }), "POST /things": () => json(200, {}) });
    const file = new Blob([new Uint8Array([0xff, 0xd8, 0xff])]);
    await apiRequest("/media/m1/file", { method: "PUT", body: file, headers: { "Content-Type": "image/jpeg" } });
    await apiRequest("/things", { method: "POST", body: "{}" });
    expect(net.sent[0]!.body).toBe(file);
    expect(net.sent[0]!.headers.get("Content-Type")).toBe("image/jpeg");
    expect(net.sent[1]!.headers.get("Content-Type")).toBe("application/json");
  });
});

describe("renewing the sign-in after a 401", () => {
  it("two calls that get 401 together share one renewal and retry with the new token", async () => {
    save(record("u", 1));
    const net = backend("fresh", () => json(200, { accessToken: "fresh", refreshToken: "r2", expiresIn: 60 }));
    await expect(Promise.all([apiRequest("/things"), apiRequest("/things")])).resolves.toEqual([{ ok: true }, { ok: true }]);
    expect(net.count("POST", "/auth/native/refresh")).toBe(1);
    expect(net.sent.filter((s) => s.path === "/things").map((s) => bearer(s.headers))).toEqual([
      "Bearer a-u-1",
      "Bearer a-u-1",
      "Bearer fresh",
      "Bearer fresh",
    ]);
    expect(saved()).toMatchObject({ accessToken: "fresh", refreshToken: "r2", user: { id: "u" } });
  });

  it("a call whose tokens were already replaced retries with the saved ones without renewing", async () => {
    save(record("u", 1));
    const first = deferred<Response>();
    const net = stubFetch({
      "GET /things": (s) => (bearer(s.headers) === "Bearer a-u-2" ? json(200, {}) : first.promise),
    });
    const call = apiRequest("/things");
    await tick();
    save(record("u", 2));
    first.resolve(json(401, {}));
    await expect(call).resolves.toEqual({});
    expect(net.count("POST", "/auth/native/refresh")).toBe(0);
  });

  it("a second 401 is not renewed again", async () => {
    save(record("u", 1));
    const net = backend("never", () => json(200, { accessToken: "fresh", refreshToken: "r2", expiresIn: 60 }));
    await expect(apiRequest("/things")).rejects.toMatchObject({ status: 401, body: { error: "unauthorized" } });
    expect(net.count("POST", "/auth/native/refresh")).toBe(1);
  });

  it.each([
    ["400", json(400, { error: "invalid_grant" })],
    ["401", json(401, {})],
    ["403", json(403, {})],
    ["200 without a refresh token", json(200, { accessToken: "x", expiresIn: 60 })],
  ])("a refresh answered %s removes the saved sign-in", async (_, answer) => {
    save(record("u", 1));
    backend("fresh", () => answer);
    const failure = await apiRequest("/things").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 401, body: { error: "session_required" } });
    expect(saved()).toBeNull();
  });

  it.each([408, 429, 500, 503])("a refresh answered %i fails like a network failure and keeps the sign-in", async (status) => {
    save(record("u", 1));
    backend("fresh", () => json(status, {}));
    await expect(apiRequest("/things")).rejects.toBeInstanceOf(TypeError);
    expect(saved()).toEqual(record("u", 1));
  });

  it("a refresh that gets no answer leaves the sign-in as it was", async () => {
    save(record("u", 1));
    stubFetch({ "GET /things": () => json(401, {}) });
    await expect(apiRequest("/things")).rejects.toBeInstanceOf(TypeError);
    expect(saved()).toEqual(record("u", 1));
  });
});

describe("answers the client can't read", () => {
  // A save that expects its record back reads the answer with this.
  const readThing = (value: unknown) =>
    typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string" ? value : undefined;
  const cases: { name: string; answer: () => Response; read?: typeof readThing; outcome: unknown }[] = [
    { name: "a 204 without a reader is a success with no value", answer: () => new Response(null, { status: 204 }), outcome: null },
    { name: "an empty 200", answer: () => new Response("", { status: 200 }), outcome: "unreadable" },
    { name: "a 200 whose body isn't JSON", answer: () => new Response("<html>ok</html>", { status: 200 }), outcome: "unreadable" },
    { name: "an empty 200 where a record is expected", answer: () => new Response("", { status: 200 }), read: readThing, outcome: "unreadable" },
    { name: "a 204 where a record is expected", answer: () => new Response(null, { status: 204 }), read: readThing, outcome: "unreadable" },
    { name: "JSON null where a record is expected", answer: () => json(200, null), read: readThing, outcome: "unreadable" },
    { name: "an object that isn't the record", answer: () => json(200, {}), read: readThing, outcome: "unreadable" },
    { name: "the record", answer: () => json(201, { id: "t1", name: "Tea" }), read: readThing, outcome: { id: "t1", name: "Tea" } },
  ];
  it.each(cases)("$name", async ({ answer, read, outcome }) => {
    save(record("u", 1));
    const statuses: number[] = [];
    stubFetch({ "PUT /things/1": answer });
    const call = apiRequest("/things/1", { method: "PUT", body: "{}", read, onStatus: (s) => statuses.push(s) });
    if (outcome === "unreadable") {
      const failure = await call.catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(UnreadableAnswerError);
      expect(failure).not.toBeInstanceOf(ApiError);
      // Not a network failure either: screens tell the two apart.
      expect(failure).not.toBeInstanceOf(TypeError);
      expect(statuses).toEqual([]);
    } else {
      await expect(call).resolves.toEqual(outcome);
    }
  });
});

describe("answers that arrive after the sign-in changed", () => {
  it("a call of one person is dropped when another signs in meanwhile", async () => {
    save(record("u", 1));
    const answer = deferred<Response>();
    stubFetch({ "GET /things": () => answer.promise });
    const call = apiRequest("/things");
    await tick();
    await beginSignIn().save(record("v", 1));
    answer.resolve(json(200, { secret: "of u" }));
    await expect(call).rejects.toMatchObject({ status: 401, body: { error: "session_required" } });
  });

  it("a call for another account than the saved one is refused before sending", async () => {
    save(record("u", 1));
    const net = stubFetch({ "GET /things": () => json(200, {}) });
    await expect(apiRequest("/things", { accountId: "v" })).rejects.toMatchObject({ status: 401 });
    expect(net.sent).toEqual([]);
  });

  it("sign-out during a renewal's save: the renewal writes nothing and the call fails", async () => {
    save(record("u", 1));
    const refresh = deferred<Response>();
    stubFetch({
      "GET /things": () => json(401, {}),
      "POST /auth/native/refresh": () => refresh.promise,
      "POST /auth/native/logout": () => json(200, {}),
    });
    const call = apiRequest("/things");
    await tick();
    await tick();
    await performSignOut();
    refresh.resolve(json(200, { accessToken: "fresh", refreshToken: "r2", expiresIn: 60 }));
    await expect(call).rejects.toMatchObject({ status: 401, body: { error: "session_required" } });
    expect(saved()).toBeNull();
  });
});

describe("calls that carry channel tokens", () => {
  afterEach(() => {
    delete window.__PELLORA_IPC__;
    forgetLoadedSignIn();
  });

  it.each([
    ["a GET to a handoff path", "/social/attempts/a1/handoff", { method: "GET" }, "Only POST requests carry channel tokens."],
    ["a body that is not JSON", "/social/attempts/a1/handoff", { method: "POST", body: "{" }, "A channel request body must be JSON."],
    ["a JSON array", "/social/preflight", { method: "POST", body: "[]", channels: { connections: [], destinations: [] } }, "A channel request body must be a JSON object."],
  ])("refuses %s before sending", async (_, path, options, message) => {
    save(record("u", 1));
    const net = stubFetch({});
    await expect(apiRequest(path, options)).rejects.toMatchObject({ name: "ChannelsError", code: "channels_invalid_request", message });
    expect(net.sent).toEqual([]);
  });

  it("outside the desktop app they are refused", async () => {
    save(record("u", 1));
    await expect(apiRequest("/social/attempts/a1/handoff", { method: "POST" })).rejects.toMatchObject({ code: "channels_desktop_only" });
  });

  it.each([
    ["/social/connections/c_1.x~y/check", { kind: "check", connectionId: "c_1.x~y" }],
    ["/social/connections/../check", null],
    [`/social/connections/${"a".repeat(201)}/check`, null],
    ["/social/preflight/", null],
    ["/social/preflight?x=1", null],
    ["/projects/p1/publications", { kind: "plain" }],
    ["/social/attempts/a1/handoff", { kind: "handoff" }],
    ["/social/connections/c1/refresh", { kind: "refresh", connectionId: "c1" }],
  ])("channelRoute(%s)", (path, kind) => {
    expect(channelRoute(path)).toEqual(kind);
  });

  it("needs no destination token for a broker-held Facebook connection, and one when the connection is unknown", () => {
    const connections = [
      { id: "c1", provider: "facebook", broker: true },
      { id: "c2", provider: "facebook" },
      { id: "c2", provider: "facebook" },
    ];
    const destinations = [
      { id: "d1", connectionId: "c1", provider: "facebook" },
      { id: "d2", connectionId: "c9", provider: "facebook" },
      { id: "d3", connectionId: "c2" },
    ];
    expect(channelNeeds(connections, destinations)).toEqual({ connections: ["c2"], destinations: ["d2", "d3"] });
  });

  it("batches 450 connections and 10 destinations in three", () => {
    const ids = (n: number, p: string) => Array.from({ length: n }, (_, i) => `${p}${i}`);
    const batches = batchChannelIds({ connections: ids(450, "c"), destinations: ids(10, "d") });
    expect(batches.map((b) => [b.connections.length, b.destinations.length])).toEqual([
      [200, 10],
      [200, 0],
      [50, 0],
    ]);
    expect(batchChannelIds({ connections: [], destinations: [] })).toEqual([]);
  });

  it("in the desktop app they go through channels_call; a failed command becomes a channels error", async () => {
    window.__PELLORA_IPC__ = {
      invoke: async (name, args) => {
        if (name === "plugin:store|load") return null;
        if (name === "plugin:store|get") return { exists: true, value: record("u", 1) };
        expect(args).toMatchObject({ request: { method: "POST", path: "/social/attempts/a1/handoff", bearer: "a-u-1", userId: "u", body: null } });
        throw { code: "not_found", message: `Command ${name} not found` };
      },
      listen: () => () => {},
    };
    const failure = await apiRequest("/social/attempts/a1/handoff", { method: "POST" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ChannelsError);
    expect(failure).toMatchObject({ code: "not_found", message: "Command channels_call not found" });
  });
});
