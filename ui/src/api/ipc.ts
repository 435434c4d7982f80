// The native shell's bridge. Its presence in the page is what tells the
// desktop app from a plain browser; each caller asks at the time of use.

export interface IpcEvent {
  event: string;
  payload: unknown;
}

// Stops a listener; `ready` settles once the native side has attached it.
export type StopListening = (() => void) & { ready?: Promise<void> };

export interface IpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: IpcEvent) => void): StopListening;
  // Set only in a run driven by WebDriver.
  readonly automation?: true;
}

declare global {
  interface Window {
    __PELLORA_IPC__?: IpcBridge;
  }
}

export function bridge(): IpcBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELLORA_IPC__;
}

export function isDesktopApp(): boolean {
  return bridge() !== undefined;
}

export function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(new Error(`${name} needs the desktop app`));
  return ipc.invoke(name, args) as Promise<T>;
}

// A plain listener of one event. The native side attaches it some time after
// it is asked to: the stop is answered at once (its `ready` settles once the
// listener is attached), a stop before then still detaches it once attached,
// and nothing reaches the handler after the stop. Without the desktop app it
// listens to nothing.
export function listen(event: string, handler: (payload: unknown) => void): StopListening {
  const ipc = bridge();
  if (!ipc) return Object.assign(() => {}, { ready: Promise.resolve() });
  let stopped = false;
  const stopNative = ipc.listen(event, ({ payload }) => {
    if (!stopped) handler(payload);
  });
  const stop: StopListening = () => {
    if (stopped) return;
    stopped = true;
    if (stopNative.ready) void stopNative.ready.then(() => stopNative());
    else stopNative();
  };
  stop.ready = stopNative.ready ?? Promise.resolve();
  return stop;
}
