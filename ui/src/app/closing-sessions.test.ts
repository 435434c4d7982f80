import { afterEach, describe, expect, it } from "vitest";
import { deferred, tick } from "../api/testing/fetch-stub";
import { cleanupAfterClosing, closeAllSessions } from "./closing-sessions";

// The shell's session and agents' sign-in commands, with `sessions_close_all`
// answering when the test says so.
function desktop() {
  const calls: string[] = [];
  const closes: ReturnType<typeof deferred<"ok" | "failed">>[] = [];
  window.__PELLORA_IPC__ = {
    invoke: async (name) => {
      calls.push(name);
      if (name === "agent_auth_leftovers") return [];
      if (name !== "sessions_close_all") throw { code: "internal", message: `no ${name}` };
      const close = deferred<"ok" | "failed">();
      closes.push(close);
      if ((await close.promise) === "failed") throw { code: "io", message: "disk gone" };
      return null;
    },
    listen: () => () => {},
  };
  return { calls, closes };
}

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

describe("the agents' sign-in clean-up after closing every session", () => {
  it.each(["ok", "failed"] as const)("waits for the close (%s), and for one started meanwhile", async (outcome) => {
    const shell = desktop();
    const failures: unknown[] = [];
    void closeAllSessions((failure) => failures.push(failure));
    let cleanedUp = false;
    const cleanup = cleanupAfterClosing().then(() => (cleanedUp = true));
    await tick();
    void closeAllSessions((failure) => failures.push(failure));
    shell.closes[0]!.resolve(outcome);
    await tick();
    expect(cleanedUp).toBe(false);
    shell.closes[1]!.resolve("ok");
    await cleanup;
    expect(shell.calls.slice(0, 2)).toEqual(["sessions_close_all", "sessions_close_all"]);
    expect(shell.calls.at(-1)).toBe("agent_auth_leftovers");
    expect(failures).toEqual(outcome === "failed" ? [{ code: "io", message: "disk gone" }] : []);
  });
});
