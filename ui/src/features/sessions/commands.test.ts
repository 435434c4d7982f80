import { afterEach, describe, expect, it } from "vitest";
import { deferred, tick } from "../../api/testing/fetch-stub";
import { SessionCommands } from "./commands";

const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "", archived: false };

// Native commands logged by name; `sessions_close_all` answers when the test
// says so.
function desktop() {
  const calls: string[] = [];
  const closing = deferred<void>();
  window.__PELLORA_IPC__ = {
    invoke: async (name, args) => {
      calls.push(name);
      if (name === "sessions_close_all") await closing.promise;
      if (name === "agent_auth_leftovers") return [];
      if (name === "session_create") return { id: "s1", args };
      return null;
    },
    listen: () => () => {},
  };
  return { calls, closing };
}

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

describe("session commands", () => {
  it("sends a create only after a running close-all has answered", async () => {
    const shell = desktop();
    const closed = SessionCommands.closeAll();
    const created = SessionCommands.create("u1", project, "New session");
    await tick();
    expect(shell.calls).toEqual(["sessions_close_all"]);
    shell.closing.resolve();
    await closed;
    const snapshot = (await created) as unknown as { args: Record<string, unknown> };
    expect(shell.calls.slice(0, 2)).toEqual(["sessions_close_all", "session_create"]);
    // Only the project's six fields travel.
    expect(Object.keys(snapshot.args.project as object)).toEqual(["id", "name", "description", "audience", "voice", "website"]);
    await tick();
    expect(shell.calls).toContain("agent_auth_leftovers");
  });

  it("passes a failed close on unchanged and runs no clean-up after it", async () => {
    const calls: string[] = [];
    window.__PELLORA_IPC__ = {
      invoke: async (name) => {
        calls.push(name);
        throw { code: "not_open", message: "That session isn’t open." };
      },
      listen: () => () => {},
    };
    await expect(SessionCommands.close("s1")).rejects.toEqual({ code: "not_open", message: "That session isn’t open." });
    await tick();
    expect(calls).toEqual(["session_close"]);
  });
});
