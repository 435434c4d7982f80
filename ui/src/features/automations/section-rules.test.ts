import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import type { DetectionState } from "../sessions/detection";
import { availability, BUILT_IN_AGENT, defaultAgent } from "./agents";
import { newAutomation } from "./changes";
import { filterRuns, formProblem, listGroups, startingForm, type EditorForm } from "./section-rules";
import type { AutomationRun } from "./records";

beforeAll(() => i18n.activate("en"));

const now = new Date(2026, 5, 12, 10, 0).getTime(); // a Friday
const claude = { kind: "claude", name: "Claude Code", mono: "CC" };
const project = { id: "p1", name: "Spring launch" };
const make = (id: string, name: string, schedule: Parameters<typeof newAutomation>[1]["schedule"], paused = false) => ({
  ...newAutomation(id, { project, name, prompt: `${name} prompt`, agent: claude, sessionMode: "new", schedule, graceMinutes: 60 }, now),
  paused,
});

const detection = (found: string[], scanning = false): DetectionState => ({
  result: { clis: ["claude", "codex"].map((id) => ({ id, name: id === "claude" ? "Claude Code" : "Codex", cmd: id, mono: "CC", found: found.includes(id), path: null, version: "1.0", install: null })), shell: "" },
  checkedAt: now,
  scanning,
  seen: [],
  total: 2,
  error: null,
});

describe("the automations list", () => {
  it("puts active ones by next run (none last) before paused ones by name, filtered by name or prompt", () => {
    const list = [
      make("a", "Weekly digest", { kind: "weekly", day: 1, hour: 9, minute: 0 }),
      make("b", "Hourly check", { kind: "hourly", minute: 30 }),
      make("c", "Old launch", { kind: "once", date: "2026-06-01", hour: 9, minute: 0 }),
      make("d", "Zeta", { kind: "daily", hour: 9, minute: 0 }, true),
      make("e", "Alpha", { kind: "daily", hour: 9, minute: 0 }, true),
    ];
    const groups = listGroups(list, "", now);
    expect(groups.active.map((a) => a.id)).toEqual(["b", "a", "c"]);
    expect(groups.paused.map((a) => a.id)).toEqual(["e", "d"]);
    expect(listGroups(list, "HOURLY CHECK PROMPT", now).active.map((a) => a.id)).toEqual(["b"]);
  });

  it("filters runs by automation, outcome and text in the name, prompt or session", () => {
    const run = (id: string, automationId: string, outcome: AutomationRun["outcome"], sessionName: string | null) => ({ id, automationId, outcome, name: "Scan", prompt: "Look", sessionName }) as AutomationRun;
    const runs = [run("1", "a", "done", "Morning · 12 Jun"), run("2", "a", "failed", null), run("3", "b", "done", null)];
    expect(filterRuns(runs, { automationId: "a", outcome: "all", search: "" }).map((r) => r.id)).toEqual(["1", "2"]);
    expect(filterRuns(runs, { automationId: "all", outcome: "done", search: "12 jun" }).map((r) => r.id)).toEqual(["1"]);
  });
});

describe("the editor", () => {
  const agents = availability(true, detection(["claude"]), []);
  const form = (change: Partial<EditorForm>): EditorForm => ({ ...startingForm(null, now, claude), name: "Scan", prompt: "Look", ...change });

  it.each([
    ["a blank name first", { name: " ", prompt: "", agent: null }, "name", "Give the automation a name."],
    ["then a blank prompt", { prompt: "  ", agent: null }, "prompt", "Write the prompt the agent will get."],
    ["then a once slot in the past", { kind: "once" as const, date: "2026-06-12", hour: 9, agent: null }, "date", "That time has passed. Pick a date and time after now."],
    ["then no agent", { agent: null }, "agent", "Pick an agent to run it."],
    ["then an agent no longer here", { agent: { kind: "codex", name: "Codex", mono: "CX" } }, "agent", "Codex isn’t on this computer anymore. Pick another agent, or install it and Rescan."],
  ])("checks %s", (_what, change, field, message) => {
    expect(formProblem(form(change), now, agents)).toEqual({ field, message });
  });

  it("saves a valid form, and starts a new one on weekdays at 09:00 tomorrow with a grace of an hour", () => {
    expect(formProblem(form({}), now, agents)).toBeNull();
    expect(startingForm(null, now, null)).toMatchObject({ kind: "weekdays", hour: 9, minute: 0, day: 1, date: "2026-06-13", grace: 60, sessionMode: "new" });
  });

  it.each([
    ["the last used command line when found", ["claude", "codex"], ["x"], "codex", "codex"],
    ["else the first found one", ["claude"], [], "codex", "claude"],
    ["else the built-in agent with a provider", [], ["x"], null, BUILT_IN_AGENT.kind],
    ["else none", [], [], null, null],
  ])("defaults to %s", (_what, found, choices, lastCli, kind) => {
    expect(defaultAgent(availability(true, detection(found), choices), lastCli)?.kind ?? null).toBe(kind);
  });

  it("knows an agent is missing only once a scan has finished and choices are known", () => {
    expect(availability(true, detection([], true), null)).toMatchObject({ checked: false, none: false, provider: true });
    expect(availability(true, detection([]), []).none).toBe(true);
    expect(availability(false, detection([]), []).available("codex")).toBe(true);
  });
});
