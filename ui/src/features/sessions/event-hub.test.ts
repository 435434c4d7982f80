import { afterEach, describe, expect, it } from "vitest";
import type { IpcEvent, StopListening } from "../../api/ipc";
import { EventHub, listenTo, ptyHub, type PtyChunk } from "./event-hub";

// A bridge whose listeners attach when the test says so, counting native
// listens and stops per event.
function desktop() {
  const handlers = new Map<string, (message: IpcEvent) => void>();
  const log: string[] = [];
  window.__PELLORA_IPC__ = {
    invoke: async () => null,
    listen(event, handler) {
      log.push(`listen ${event}`);
      handlers.set(event, handler);
      const stop: StopListening = () => {
        log.push(`stop ${event}`);
        handlers.delete(event);
      };
      stop.ready = Promise.resolve();
      return stop;
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
  return { log, emit, handlers };
}

// Makes the desktop bridge's listeners attach only when the returned
// function is called.
function attachLater(): () => void {
  let attach!: () => void;
  const listen = window.__PELLORA_IPC__!.listen;
  window.__PELLORA_IPC__!.listen = (event, handler) => {
    const stop = listen(event, handler);
    stop.ready = new Promise<void>((resolve) => (attach = resolve));
    return stop;
  };
  return () => attach();
}

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

const bytes = (text: string) => new TextEncoder().encode(text);

describe("the pty hub", () => {
  it("shares one native listener among subscribers and detaches it after the last", async () => {
    const shell = desktop();
    const first: PtyChunk[] = [];
    const second: PtyChunk[] = [];
    const stopFirst = await ptyHub.subscribe("s1", "a1", (chunk) => first.push(chunk));
    const stopSecond = await ptyHub.subscribe("s1", "a1", (chunk) => second.push(chunk));
    expect(shell.log).toEqual(["listen session://pty"]);

    shell.emit("session://pty", { sessionId: "s1", agentId: "a1", at: 0, data: btoa("hi") });
    stopFirst();
    shell.emit("session://pty", { sessionId: "s1", agentId: "a1", at: 2, data: btoa("!") });
    expect(first).toEqual([{ at: 0, data: bytes("hi") }]);
    expect(second).toEqual([
      { at: 0, data: bytes("hi") },
      { at: 2, data: bytes("!") },
    ]);
    expect(shell.log).toEqual(["listen session://pty"]);

    stopSecond();
    stopSecond();
    expect(shell.log).toEqual(["listen session://pty", "stop session://pty"]);
  });

  it("keeps its own copy of bytes that came as a view the bridge reuses", async () => {
    const shell = desktop();
    const room = new Uint8Array(16);
    const send = (at: number, text: string) => {
      room.set(bytes(text));
      shell.emit("session://pty", { sessionId: "s1", agentId: "a1", at, data: room.subarray(0, text.length) });
      room.fill(0x21);
    };
    const alone: PtyChunk[] = [];
    const stopAlone = await ptyHub.subscribe("s1", "a1", (chunk) => alone.push(chunk));
    send(0, "hi");
    const shared: PtyChunk[] = [];
    const stopShared = await ptyHub.subscribe("s1", "a1", (chunk) => shared.push(chunk));
    send(2, "there");
    expect(alone.map(({ at, data }) => ({ at, data }))).toEqual([
      { at: 0, data: bytes("hi") },
      { at: 2, data: bytes("there") },
    ]);
    expect(shared).toEqual([{ at: 2, data: bytes("there") }]);
    stopAlone();
    stopShared();
  });

  it("decodes data only for a key that has a handler", async () => {
    const shell = desktop();
    const decoded: unknown[] = [];
    const hub = new EventHub("session://pty", (payload) => {
      decoded.push(payload);
      return payload;
    });
    const got: unknown[] = [];
    const stop = await hub.subscribe("s1", "a1", (value) => got.push(value));
    shell.emit("session://pty", { sessionId: "s1", agentId: "other", at: 0, data: "!!not base64" });
    shell.emit("session://pty", { sessionId: "s2", agentId: "a1", at: 0, data: "!!not base64" });
    const mine = { sessionId: "s1", agentId: "a1", at: 0, data: btoa("x") };
    shell.emit("session://pty", mine);
    expect(decoded).toEqual([mine]);
    expect(got).toEqual([mine]);
    stop();
  });

  it("tells the reader whether the key's handler is alone", async () => {
    const shell = desktop();
    const alone: boolean[] = [];
    const hub = new EventHub("session://pty", (payload, single) => {
      alone.push(single);
      return payload;
    });
    const stopFirst = await hub.subscribe("s1", "a1", () => {});
    const payload = { sessionId: "s1", agentId: "a1" };
    shell.emit("session://pty", payload);
    const stopSecond = await hub.subscribe("s1", "a1", () => {});
    shell.emit("session://pty", payload);
    stopFirst();
    shell.emit("session://pty", payload);
    expect(alone).toEqual([true, false, true]);
    stopSecond();
  });

  it("resolves a subscription only once the native listener is attached", async () => {
    const shell = desktop();
    const attach = attachLater();
    let resolved = false;
    const subscribing = ptyHub.subscribe("s1", "a1", () => {}).then((stop) => {
      resolved = true;
      return stop;
    });
    await Promise.resolve();
    expect(resolved).toBe(false);
    attach();
    (await subscribing)();
    expect(shell.log).toEqual(["listen session://pty", "stop session://pty"]);
  });
});

describe("a plain listener", () => {
  it("stays quiet after its stop, even before the native side attached it", async () => {
    const shell = desktop();
    const attach = attachLater();
    const got: unknown[] = [];
    const stop = listenTo("session://panel", (payload) => got.push(payload));
    shell.emit("session://panel", 1);
    stop();
    shell.emit("session://panel", 2);
    expect(shell.log).toEqual(["listen session://panel"]);
    attach();
    await stop.ready;
    await Promise.resolve();
    shell.emit("session://panel", 3);
    expect(got).toEqual([1]);
    expect(shell.log).toEqual(["listen session://panel", "stop session://panel"]);
  });
});
