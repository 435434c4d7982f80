// Many subscribers of one high-volume event share one native listener: the
// first subscription attaches it, the last one to go detaches it, and each
// event reaches only the handlers of its session and agent.
import { bridge, type IpcEvent, type StopListening } from "../../api/ipc";
import { ReusedBuffers } from "./reused-buffers";

interface AgentPayload {
  sessionId?: unknown;
  agentId?: unknown;
}

type Handler<T> = (value: T) => void;

export class EventHub<T> {
  private readonly handlers = new Map<string, Set<Handler<T>>>();
  private stopNative: StopListening | null = null;

  // `read` turns a payload into what the handlers get; it runs only when the
  // payload's key has a handler, and is told whether that handler is alone.
  constructor(
    private readonly event: string,
    private readonly read: (payload: unknown, alone: boolean) => T,
  ) {}

  // Resolves once the native listener is attached, to the unsubscribe.
  async subscribe(sessionId: string, agentId: string, handler: Handler<T>): Promise<() => void> {
    const ipc = bridge();
    if (!ipc) return () => {};
    const key = `${sessionId}/${agentId}`;
    let set = this.handlers.get(key);
    if (!set) this.handlers.set(key, (set = new Set()));
    set.add(handler);
    if (!this.stopNative) this.stopNative = ipc.listen(this.event, (message) => this.deliver(message));
    await this.stopNative.ready;
    let subscribed = true;
    return () => {
      if (!subscribed) return;
      subscribed = false;
      const held = this.handlers.get(key);
      held?.delete(handler);
      if (held?.size === 0) this.handlers.delete(key);
      if (this.handlers.size === 0 && this.stopNative) {
        this.stopNative();
        this.stopNative = null;
      }
    };
  }

  private deliver({ payload }: IpcEvent): void {
    const { sessionId, agentId } = (payload ?? {}) as AgentPayload;
    const set = this.handlers.get(`${String(sessionId)}/${String(agentId)}`);
    if (!set || set.size === 0) return;
    const value = this.read(payload, set.size === 1);
    for (const handler of [...set]) handler(value);
  }
}

export interface PtyChunk {
  at: number;
  data: Uint8Array;
  // Set when the chunk has one reader, who calls it once nothing reads
  // `data` any more: its buffer then takes later output.
  done?: () => void;
}

// The engine's own decoder where it has one (WebKit has): in the web view it
// takes a third of the time of atob and a copy loop over its text.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

type SetFromBase64 = (this: Uint8Array, text: string) => { read: number; written: number };
const nativeSetFromBase64 = (Uint8Array.prototype as unknown as { setFromBase64?: SetFromBase64 }).setFromBase64;
const outputBuffers = new ReusedBuffers();

// A chunk's bytes come as base64 text, or, from the app's extension, as a
// view the bridge reuses once the handlers have run: either way they are
// copied into a buffer of the chunk's own.
function readPty(payload: unknown, alone: boolean): PtyChunk {
  const { at, data } = payload as { at: number; data: string | Uint8Array };
  if (data instanceof Uint8Array) {
    if (!alone) return { at, data: data.slice() };
    const bytes = outputBuffers.take(data.length);
    bytes.set(data);
    return { at, data: bytes, done: givenBackOnce(bytes) };
  }
  if (!alone || !nativeSetFromBase64) return { at, data: decodeBase64(data) };
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  const bytes = outputBuffers.take(Math.max(0, Math.floor((data.length * 3) / 4) - padding));
  const { read, written } = nativeSetFromBase64.call(bytes, data);
  if (read !== data.length) {
    outputBuffers.give(bytes);
    return { at, data: decodeBase64(data) };
  }
  return { at, data: bytes.subarray(0, written), done: givenBackOnce(bytes) };
}

function givenBackOnce(bytes: Uint8Array): () => void {
  let given = false;
  return () => {
    if (given) return;
    given = true;
    outputBuffers.give(bytes);
  };
}

export const ptyHub = new EventHub<PtyChunk>("session://pty", readPty);
export const agentTurnHub = new EventHub<unknown>("session://agent-turn", (payload) => payload);

// The plain listener of one event, kept under the name the session screens
// know it by.
export { listen as listenTo } from "../../api/ipc";
