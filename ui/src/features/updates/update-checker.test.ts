import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "../../i18n/i18n";
import { deferred, tick } from "../../api/testing/fetch-stub";
import { loadAppConfig } from "../../api/app-config";
import { apiBase } from "../../api/base";
import { UpdateChecker, updateChecker, type UpdateHandle, type Updater } from "./update-checker";

beforeAll(() => i18n.activate("en"));
afterEach(() => vi.useRealTimers());

interface FakeHandle extends UpdateHandle {
  downloads: number;
  closed: boolean;
}

function handle(version: string, reports: [number, number | null][] = [], fail?: { download?: string; install?: string }): FakeHandle {
  const h: FakeHandle = {
    version,
    notes: null,
    downloads: 0,
    closed: false,
    async download(onProgress) {
      h.downloads += 1;
      for (const [received, total] of reports) onProgress(received, total);
      if (fail?.download) throw new Error(fail.download);
    },
    async install() {
      if (fail?.install) throw fail.install;
    },
    async close() {
      h.closed = true;
    },
  };
  return h;
}

// An updater whose checks answer from a queue (a text rejects).
function updater(answers: (UpdateHandle | null | string | Promise<UpdateHandle | null>)[], relaunch: () => Promise<void> = async () => undefined) {
  const fake = {
    checks: 0,
    check: async () => {
      fake.checks += 1;
      const next = answers.shift();
      if (typeof next === "string") throw new Error(next);
      return (await next) ?? null;
    },
    relaunch,
  };
  return fake satisfies Updater;
}

describe("update checks", () => {
  it("first check 10 s after start, then every 6 hours; stopping cancels both", async () => {
    vi.useFakeTimers();
    const fake = updater([null, null, null]);
    const checker = new UpdateChecker(fake);
    const stop = checker.start();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(fake.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.checks).toBe(1);
    expect(checker.get().kind).toBe("current");
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(fake.checks).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(50_000_000);
    expect(fake.checks).toBe(2);

    const early = new UpdateChecker(updater([null]));
    const cancel = early.start();
    cancel();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(early.get().kind).toBe("idle");
    expect(new UpdateChecker(null).get().kind).toBe("off");
  });

  it("a failed automatic check stays silent; a manual one shows why", async () => {
    const checker = new UpdateChecker(updater(["network down", "network down"]));
    await checker.check();
    expect(checker.get()).toEqual({ kind: "idle" });
    await checker.check(true);
    expect(checker.get()).toEqual({ kind: "error", during: "check", message: "Could not check for updates. Try again later.", version: null });
  });

  it("asking while an automatic check runs shows checking, and a manual check follows its failure at once", async () => {
    const auto = deferred<UpdateHandle | null>();
    const fake = updater([auto.promise.then(() => Promise.reject(new Error("down"))), null]);
    const checker = new UpdateChecker(fake);
    const automatic = checker.check();
    const manual = checker.check(true);
    await tick();
    expect(checker.get().kind).toBe("checking");
    auto.resolve(null);
    await Promise.all([automatic, manual]);
    expect(fake.checks).toBe(2);
    expect(checker.get().kind).toBe("current");
  });

  it("the same version keeps a downloaded package; another version drops it", async () => {
    const first = handle("2.0.0");
    const same = handle("2.0.0");
    const newer = handle("2.1.0");
    const checker = new UpdateChecker(updater([first, same, newer]));
    await checker.check();
    await checker.install(() => false);
    expect(first.downloads).toBe(1);
    await checker.check();
    expect(same.closed).toBe(true);
    expect(checker.get()).toMatchObject({ kind: "error", during: "install", version: "2.0.0" });
    await checker.install();
    expect(first.downloads).toBe(1);
    expect(checker.get()).toEqual({ kind: "restarting", version: "2.0.0" });

    const checker2 = new UpdateChecker(updater([handle("2.0.0"), newer]));
    await checker2.check();
    await checker2.install(() => false);
    await checker2.check();
    expect(checker2.get()).toEqual({ kind: "available", version: "2.1.0", notes: null });
    await checker2.install();
    expect(newer.downloads).toBe(1);
  });
});

describe("installing", () => {
  it("progress without a total keeps the first downloading state; with a total it changes once per whole percent", async () => {
    const seen: unknown[] = [];
    const quiet = new UpdateChecker(updater([handle("3.0.0", [[10, null], [20, null]])]));
    await quiet.check();
    quiet.subscribe(() => seen.push(quiet.get()));
    await quiet.install(() => false);
    expect(seen.filter((s) => (s as { kind: string }).kind === "downloading")).toEqual([{ kind: "downloading", version: "3.0.0", received: 0, total: null }]);

    const states: unknown[] = [];
    const loud = new UpdateChecker(updater([handle("3.0.0", [[0, 1000], [4, 1000], [10, 1000], [15, 1000], [1000, 1000]])]));
    await loud.check();
    loud.subscribe(() => states.push(loud.get()));
    await loud.install();
    expect(states.filter((s) => (s as { kind: string }).kind === "downloading").map((s) => (s as { received: number }).received)).toEqual([0, 0, 10, 1000]);
  });

  it.each([
    ["a bad signature", { install: "the update's signature does not match" }, "The downloaded update failed its signature check, so it was not installed."],
    ["a failed download", { download: "connection reset" }, "The update could not be installed. Pellora is unchanged; try again."],
  ])("%s ends in an install error and keeps the update for another try", async (_, fail, message) => {
    const h = handle("4.0.0", [], fail);
    const checker = new UpdateChecker(updater([h]));
    await checker.check();
    await checker.install();
    expect(checker.get()).toEqual({ kind: "error", during: "install", message, version: "4.0.0" });
    await checker.install();
    expect(h.downloads).toBe(2);
  });

  it("a failed restart leaves installed, and pressing again restarts again", async () => {
    let attempts = 0;
    const checker = new UpdateChecker(
      updater([handle("5.0.0")], async () => {
        attempts += 1;
        throw new Error("exec failed");
      }),
    );
    await checker.check();
    await checker.install();
    expect(checker.get()).toEqual({ kind: "installed", version: "5.0.0", message: "Pellora 5.0.0 is installed. Quit and reopen Pellora to start it." });
    await checker.check(true);
    expect(checker.get().kind).toBe("installed");
    await checker.install();
    expect(attempts).toBe(2);
  });
});

describe("the page's checker in the desktop app", () => {
  afterEach(() => {
    delete window.__PELLORA_IPC__;
  });

  it("stays off where the shell says its updater is not set up, and never asks it", async () => {
    const calls: string[] = [];
    window.__PELLORA_IPC__ = {
      invoke: async (name) => {
        calls.push(name);
        if (name === "app_config") return { apiBase: "http://127.0.0.1:4321", updates: false };
        throw new Error("Updates are not set up in this build.");
      },
      listen: () => () => {},
    };
    await loadAppConfig();
    expect(apiBase()).toBe("http://127.0.0.1:4321");
    const checker = updateChecker();
    expect(checker.get()).toEqual({ kind: "off" });
    await checker.check(true);
    expect(checker.get()).toEqual({ kind: "off" });
    expect(calls).toEqual(["app_config"]);
  });
});
