import { describe, expect, it } from "vitest";
import { newAutomation, paused, patched, resumed } from "./changes";
import type { Automation } from "./records";
import { decide } from "./schedule";

const MIN = 60_000;
const nine = new Date(2026, 5, 12, 9, 0).getTime(); // a Friday
const made = newAutomation(
  "a1",
  {
    project: { id: "p1", name: "Spring launch" },
    name: "  Morning trend scan ",
    prompt: " Scan the trends\n",
    agent: { kind: "claude", name: "Claude Code", mono: "CC" },
    sessionMode: "reuse",
    schedule: { kind: "daily", hour: 8, minute: 0 },
    graceMinutes: 60,
  },
  nine - 3 * 60 * MIN,
);

describe("making an automation", () => {
  it("trims its texts and starts with nothing handled before its creation", () => {
    expect(made).toMatchObject({ name: "Morning trend scan", prompt: "Scan the trends", projectId: "p1", reuseSessionId: null, paused: false });
    expect(made.lastSlotAt).toBe(made.createdAt);
    expect(decide(made, made.createdAt + MIN)).toEqual({ kind: "none" });
  });
});

describe("changes never run passed slots", () => {
  const now = nine + 20 * MIN;

  it("a new schedule whose slot passed before the change", () => {
    const edited = patched(made, { schedule: { kind: "daily", hour: 9, minute: 0 } }, now);
    expect(edited.lastSlotAt).toBe(now);
    expect(decide(edited, now + MIN)).toEqual({ kind: "none" });
    expect(decide(edited, nine + 24 * 60 * MIN)).toMatchObject({ kind: "dispatch", slot: nine + 24 * 60 * MIN });
  });

  it("an unchanged schedule keeps its last slot", () => {
    expect(patched(made, { schedule: { ...made.schedule }, name: "Scan" }, now).lastSlotAt).toBe(made.lastSlotAt);
  });

  it("a given last slot wins over the change", () => {
    expect(patched(made, { schedule: { kind: "hourly", minute: 0 }, lastSlotAt: nine }, now).lastSlotAt).toBe(nine);
  });

  it("resuming after slots passed while paused", () => {
    const stopped = paused(made, made.createdAt + MIN);
    expect(decide(stopped, nine - 50 * MIN)).toEqual({ kind: "none" });
    const again = resumed(stopped, nine - 50 * MIN);
    expect(again).toMatchObject({ paused: false, lastSlotAt: nine - 50 * MIN });
    expect(decide(again, nine - 45 * MIN)).toEqual({ kind: "none" });
  });
});

describe("the kept session", () => {
  const withSession: Automation = { ...made, reuseSessionId: "s1" };
  it.each<[string, Parameters<typeof patched>[1], string | null]>([
    ["stays for a new name", { name: "Scan" }, "s1"],
    ["stays for the same project", { project: { id: "p1", name: "Renamed" } }, "s1"],
    ["goes with a change of mode", { sessionMode: "new" }, null],
    ["goes with a change of project", { project: { id: "p2", name: "Other" } }, null],
    ["is the given one with a change of mode", { sessionMode: "new", reuseSessionId: "s2" }, "s2"],
  ])("%s", (_name, patch, session) => expect(patched(withSession, patch, nine).reuseSessionId).toBe(session));
});
