// Looks for a newer version of the app through the updater plug-in, and
// downloads, verifies, installs and restarts on the person's word. One
// checker per page; outside the desktop app, and where the shell's updater is
// not set up, it stays off.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { appConfig } from "../../api/app-config";
import { bridge, invoke, isDesktopApp } from "../../api/ipc";

export type UpdateState =
  | { kind: "off" }
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; notes: string | null }
  | { kind: "current"; checkedAt: number }
  | { kind: "downloading"; version: string; received: number; total: number | null }
  | { kind: "restarting"; version: string }
  | { kind: "installed"; version: string; message: string }
  | { kind: "error"; during: "check" | "install"; message: string; version: string | null };

export interface UpdateHandle {
  version: string;
  notes: string | null;
  download(onProgress: (received: number, total: number | null) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface Updater {
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

export const FIRST_CHECK_MS = 10_000;
export const CHECK_EVERY_MS = 21_600_000;

export function pendingVersion(state: UpdateState): string | null {
  switch (state.kind) {
    case "available":
    case "downloading":
    case "restarting":
    case "installed":
      return state.version;
    case "error":
      return state.during === "install" ? state.version : null;
    default:
      return null;
  }
}

export const isBusy = (state: UpdateState) => state.kind === "downloading" || state.kind === "restarting" || state.kind === "installed";

export function downloadProgress(state: UpdateState): number | null {
  if (state.kind !== "downloading" || state.total === null || state.total <= 0) return null;
  return Math.min(1, state.received / state.total);
}

// " 42%", or nothing without a known total.
export function progressText(state: UpdateState): string {
  const progress = downloadProgress(state);
  return progress === null ? "" : ` ${Math.round(progress * 100)}%`;
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(failure);
}

export function updateErrorMessage(failure: unknown, phase: "check" | "install"): string {
  if (/signature/i.test(failureText(failure))) return t`The downloaded update failed its signature check, so it was not installed.`;
  if (typeof navigator !== "undefined" && navigator.onLine === false) return t`You are offline. Reconnect and try again.`;
  return phase === "check" ? t`Could not check for updates. Try again later.` : t`The update could not be installed. Pellora is unchanged; try again.`;
}

export class UpdateChecker {
  private state: UpdateState;
  private listeners = new Set<() => void>();
  private held: UpdateHandle | null = null;
  private downloaded: UpdateHandle | null = null;
  private running: { manual: boolean; outcome: Promise<boolean> } | null = null;

  constructor(
    private readonly updater: Updater | null,
    private readonly now: () => number = Date.now,
  ) {
    this.state = updater ? { kind: "idle" } : { kind: "off" };
  }

  get = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(next: UpdateState) {
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  async check(manual = false): Promise<void> {
    if (!this.updater || isBusy(this.state)) return;
    const running = this.running;
    if (running) {
      if (!manual || running.manual) {
        await running.outcome;
        return;
      }
      if (pendingVersion(this.state) === null) this.set({ kind: "checking" });
      // A failed automatic check stays silent; the person asked, so they see why.
      if (!(await running.outcome)) await this.check(true);
      return;
    }
    const mine = { manual, outcome: this.runCheck(manual) };
    this.running = mine;
    try {
      await mine.outcome;
    } finally {
      if (this.running === mine) this.running = null;
    }
  }

  private async runCheck(manual: boolean): Promise<boolean> {
    const updater = this.updater!;
    if (manual && pendingVersion(this.state) === null) this.set({ kind: "checking" });
    let found: UpdateHandle | null;
    try {
      found = await updater.check();
    } catch (failure) {
      if (manual) this.set({ kind: "error", during: "check", message: updateErrorMessage(failure, "check"), version: null });
      return false;
    }
    if (isBusy(this.state)) {
      if (found && found !== this.held) void found.close().catch(() => undefined);
      return true;
    }
    const same = found !== null && this.held !== null && found.version === this.held.version;
    if (same && this.held === this.downloaded) {
      if (found !== this.held) void found!.close().catch(() => undefined);
    } else if (found !== this.held) {
      if (this.held) void this.held.close().catch(() => undefined);
      this.held = found;
      this.downloaded = null;
    }
    const state = this.state;
    if (same && state.kind === "error" && state.during === "install") return true;
    const held = this.held;
    this.set(held ? { kind: "available", version: held.version, notes: held.notes } : { kind: "current", checkedAt: this.now() });
    return true;
  }

  async install(mayProceed: () => boolean = () => true): Promise<void> {
    if (!this.updater) return;
    const state = this.state;
    if (state.kind === "installed") return this.restart(state.version);
    const handle = this.held;
    if (!handle || isBusy(state)) return;
    const version = handle.version;
    const ready = this.downloaded === handle;
    this.set({ kind: "downloading", version, received: ready ? 1 : 0, total: ready ? 1 : null });
    if (!ready) {
      let shown = -1;
      try {
        await handle.download((received, total) => {
          const percent = total ? Math.floor((received * 100) / total) : -1;
          if (percent === shown) return;
          shown = percent;
          this.set({ kind: "downloading", version, received, total });
        });
      } catch (failure) {
        this.set({ kind: "error", during: "install", message: updateErrorMessage(failure, "install"), version });
        return;
      }
      this.downloaded = handle;
    }
    if (!mayProceed()) {
      this.set({
        kind: "error",
        during: "install",
        message: t`The update is downloaded. Finish saving, or save or discard your changes, then install.`,
        version,
      });
      return;
    }
    try {
      await handle.install();
    } catch (failure) {
      this.downloaded = null;
      this.set({ kind: "error", during: "install", message: updateErrorMessage(failure, "install"), version });
      return;
    }
    this.held = null;
    this.downloaded = null;
    await this.restart(version);
  }

  private async restart(version: string): Promise<void> {
    this.set({ kind: "restarting", version });
    try {
      await this.updater!.relaunch();
    } catch {
      this.set({ kind: "installed", version, message: t`Pellora ${version} is installed. Quit and reopen Pellora to start it.` });
    }
  }

  start({ first = FIRST_CHECK_MS, every = CHECK_EVERY_MS }: { first?: number; every?: number } = {}): () => void {
    if (!this.updater) return () => undefined;
    let interval: ReturnType<typeof setInterval> | undefined;
    const timeout = setTimeout(() => {
      void this.check();
      interval = setInterval(() => void this.check(), every);
    }, first);
    return () => {
      clearTimeout(timeout);
      if (interval !== undefined) clearInterval(interval);
    };
  }
}

interface CheckAnswer {
  rid: number;
  version: string;
  body?: string | null;
}

interface DownloadEvent {
  rid?: number;
  event?: string;
  data?: { contentLength?: number; chunkLength?: number };
}

// The updater plug-in of the desktop app; the restart is the process plug-in's.
function desktopUpdater(): Updater {
  const handle = (answer: CheckAnswer): UpdateHandle => ({
    version: answer.version,
    notes: typeof answer.body === "string" && answer.body !== "" ? answer.body : null,
    async download(onProgress) {
      let received = 0;
      let total: number | null = null;
      const stop = bridge()?.listen("updater://download", ({ payload }) => {
        const report = payload as DownloadEvent;
        if (report.rid !== answer.rid) return;
        if (report.event === "Started") {
          const length = report.data?.contentLength;
          total = typeof length === "number" && length > 0 ? length : null;
        } else if (report.event === "Progress") {
          received += report.data?.chunkLength ?? 0;
          onProgress(received, total);
        }
      });
      try {
        await invoke("plugin:updater|download", { rid: answer.rid });
      } finally {
        stop?.();
      }
    },
    install: () => invoke("plugin:updater|install", { rid: answer.rid }).then(() => undefined),
    // The plug-in lets go of replaced handles by itself.
    close: () => Promise.resolve(),
  });
  return {
    async check() {
      const answer = await invoke<CheckAnswer | null>("plugin:updater|check");
      return answer && typeof answer.version === "string" ? handle(answer) : null;
    },
    relaunch: () => invoke("plugin:process|restart").then(() => undefined),
  };
}

let pageChecker: UpdateChecker | undefined;

export function updateChecker(): UpdateChecker {
  pageChecker ??= new UpdateChecker(isDesktopApp() && appConfig()?.updates !== false ? desktopUpdater() : null);
  return pageChecker;
}

let version: Promise<string | null> | undefined;

// The app's version, read once per page; a failed read is tried again next time.
export function appVersion(): Promise<string | null> {
  if (!isDesktopApp()) return Promise.resolve(null);
  version ??= invoke<string>("plugin:app|version").then(
    (v) => (typeof v === "string" && v !== "" ? v : null),
    () => {
      version = undefined;
      return null;
    },
  );
  return version;
}
