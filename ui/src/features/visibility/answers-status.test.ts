import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import type { AskBounds, AskProgress, VisibilityConfig } from "../../api/visibility";
import type { Automation, AutomationRun } from "../automations/records";
import { answersSectionModel, answersStatus, askedByRunningCheck, askRefusal, askRefusalText, type AnswersSectionInput, type AnswersStatusInput } from "./answers-status";
import type { CheckSummaryItem } from "./trend";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const MIN = 60_000;
const T0 = Date.UTC(2026, 2, 2, 9, 30);

const config = (more: Partial<VisibilityConfig> = {}): VisibilityConfig => ({ v: 1, projectId: "p1", automationId: null, siteFolder: null, answersAutomationId: "a1", assistants: ["claude"], ...more });
const automation = (more: Partial<Automation> = {}) => ({ id: "a1", paused: false, sessionMode: "new", reuseSessionId: null, ...more }) as Automation;
const run = (outcome: AutomationRun["outcome"], more: Partial<AutomationRun> = {}) =>
  ({ id: "r1", automationId: "a1", outcome, sessionId: "s1", startedAt: T0, createdAt: T0, reason: null, ...more }) as AutomationRun;
const check = (sessionId: string, at: number, assistants = [{ id: "claude", state: "asked", mentioned: 1, answered: 2 }]): CheckSummaryItem => ({
  id: `c-${sessionId}-${at}`,
  auditedAt: new Date(at).toISOString(),
  matchVersion: 1,
  sessionId,
  summary: { questionSet: "q", nameSet: "n", assistantSet: "a", questions: 2, assistants },
});
const asking = (more: Partial<AskProgress> = {}): AskProgress => ({ askId: "ask1", assistants: [], done: 0, projectId: "p1", sessionId: "s9", startedAt: T0, state: "running", total: 4, ...more });

const base: AnswersStatusInput = { config: config(), automation: automation(), runs: [], checks: [], settings: undefined, asking: null, automationsUnreadable: false };

describe("answers status", () => {
  it.each<[string, Partial<AnswersStatusInput>, string]>([
    ["an ask running with no check of its session yet", { asking: asking(), checks: [check("s1", T0)] }, "running"],
    ["an ask whose check was saved", { asking: asking(), checks: [check("s9", T0 + 5 * MIN)], runs: [run("done")] }, "no_result"],
    ["assistants chosen without an automation", { config: config({ answersAutomationId: null }) }, "off"],
    ["nothing known and no automation", { config: null, checks: undefined }, "unknown"],
    ["checks from another computer", { config: null, checks: [check("s1", T0)] }, "elsewhere"],
    ["settings saved elsewhere", { config: null, settings: { version: 2, questions: [], competitors: [], names: [] } }, "elsewhere"],
    ["nothing at all", { config: config({ answersAutomationId: null, assistants: [] }) }, "setup"],
    ["an automation gone while automations can't be read", { automation: undefined, automationsUnreadable: true }, "unknown"],
    ["an automation gone", { automation: undefined }, "deleted"],
    ["a run waiting for the person", { runs: [run("needs_you")], checks: [check("s1", T0 - 20 * MIN)] }, "running"],
    ["a running run whose check is in", { runs: [run("running")], checks: [check("s1", T0 - 9 * MIN)] }, "done"],
    ["a paused automation", { automation: automation({ paused: true }), runs: [run("failed")] }, "paused"],
    ["a failed run", { runs: [run("failed")] }, "failed"],
    ["a missed run", { runs: [run("skipped", { reason: { code: "missed" } })] }, "missed"],
    ["a run skipped for another reason", { runs: [run("skipped", { reason: { code: "agent_missing" } })] }, "skipped"],
    ["a run done 20 minutes after its check", { runs: [run("done", { startedAt: T0 })], checks: [check("s1", T0 + 20 * MIN)] }, "done"],
    ["a stopped run that saved nothing", { runs: [run("stopped")], checks: [check("s0", T0)] }, "no_result"],
    ["a done run while checks aren't known", { runs: [run("done")], checks: undefined }, "done"],
    ["no check yet", {}, "pending"],
  ])("%s", (_name, more, status) => expect(answersStatus({ ...base, ...more })).toBe(status));
});

describe("questions the running check asks", () => {
  const saved = (at: number) => ({ version: 2, questions: [], competitors: [], names: [], updatedAt: new Date(at).toISOString() });
  it.each([
    ["saved before the run began", "running", null, run("running", { startedAt: T0 }), saved(T0 - MIN), true],
    ["saved after the run began", "running", null, run("running", { startedAt: T0 }), saved(T0 + MIN), false],
    ["saved before its ask began", "running", asking({ startedAt: T0 + 2 * MIN }), run("running", { startedAt: T0 }), saved(T0 + MIN), true],
    ["while no check runs", "done", null, run("done", { startedAt: T0 }), saved(T0 - MIN), false],
    ["when the save's time isn't known", "running", null, run("running", { startedAt: T0 }), { ...saved(T0), updatedAt: undefined }, false],
  ] as const)("%s", (_name, status, progress, latest, settings, expected) => {
    expect(askedByRunningCheck(status, progress, latest, settings)).toBe(expected);
  });
});

describe("ask refusal", () => {
  const bounds = (more: Partial<AskBounds> = {}): AskBounds => ({
    damaged: false,
    left: 2,
    nextAt: T0,
    nextAtIso: null,
    perDay: 3,
    perSession: 3,
    running: null,
    sessionWindowMs: 604_800_000,
    sessions: [{ sessionId: "s5", left: 0, used: 3, nextAt: T0 + 1000, nextAtIso: "" }],
    used: 1,
    windowMs: 86_400_000,
    ...more,
  });
  const reuse = { sessionMode: "reuse" as const, reuseSessionId: "s5" };
  const choices = [{ id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key" as const, mode: "web" as const, defaultOn: true }];

  it.each([
    ["a damaged record over an exhausted session", bounds({ damaged: true, left: 0 }), reuse, "https://acme.com", ["claude"], { kind: "damaged", nextAt: T0 }],
    ["no asks left today", bounds({ left: 0 }), reuse, "https://acme.com", ["claude"], { kind: "day", nextAt: T0, limit: 3 }],
    ["the reused session's asks spent", bounds(), reuse, "https://acme.com", ["claude"], { kind: "session", nextAt: T0 + 1000, limit: 3 }],
    ["a new session each week", bounds(), { sessionMode: "new" as const, reuseSessionId: "s5" }, "https://acme.com", ["claude"], null],
    ["no website", bounds(), undefined, "  ", ["claude"], { kind: "no_website" }],
    ["no assistant chosen", bounds(), undefined, "https://acme.com", [], { kind: "no_assistant" }],
    ["none of the chosen usable", bounds(), undefined, "https://acme.com", ["gemini"], { kind: "no_assistant" }],
  ])("%s", (_name, b, auto, website, chosen, refusal) => expect(askRefusal(b, auto, website, chosen, choices)).toEqual(refusal));

  it("says each refusal", () => {
    const when = (time: number) => new Date(time).toISOString().slice(11, 16);
    expect(askRefusalText({ kind: "day", nextAt: T0, limit: 3 }, when, "Acme")).toBe("Asked 3 times in the last 24 hours, the most allowed. You can ask again at 09:30.");
    expect(askRefusalText({ kind: "day", nextAt: null, limit: 3 }, when, "Acme")).toBe("Asked 3 times in the last 24 hours, the most allowed. You can ask again later.");
    expect(askRefusalText({ kind: "damaged", nextAt: null }, when, "Acme")).toBe("This computer’s record of recent asks couldn’t be read, so today counts as full. You can ask again at –.");
    expect(askRefusalText({ kind: "session", nextAt: T0, limit: 3 }, when, "Acme")).toBe(
      "The weekly check’s session has asked 3 times in 7 days, the most allowed. It can ask again at 09:30; a new session can ask now.",
    );
    expect(askRefusalText({ kind: "no_website" }, when, "Acme")).toBe("Add Acme’s website to the project first: answers are checked for it.");
  });
});

describe("the section's model", () => {
  const section = (more: Partial<AnswersSectionInput> = {}) =>
    answersSectionModel({ ...base, desktop: true, configLoaded: true, checksFailed: false, newestFull: undefined, refusal: null, checks: [check("s1", T0)], runs: [run("done")], ...more });

  it("in a plain browser says so and blocks the ask", () => {
    expect(section({ desktop: false })).toMatchObject({ notices: ["browser"], askBlocked: "browser", phase: "section" });
  });

  it("loads until the local settings are read, and introduces the check when nothing is set up", () => {
    expect(section({ configLoaded: false }).phase).toBe("loading");
    expect(section({ config: null, checks: [], runs: [] }).phase).toBe("intro");
    expect(section({ checks: undefined }).phase).toBe("loading");
    expect(section({ checks: undefined, checksFailed: true }).phase).toBe("section");
  });

  it("lists the assistants not asked or limited in the newest check, in display order", () => {
    const newest = check("s1", T0, [
      { id: "gemini", state: "skipped", mentioned: 0, answered: 0 },
      { id: "claude", state: "asked", mentioned: 1, answered: 2 },
      { id: "chatgpt", state: "skipped", mentioned: 0, answered: 0 },
      { id: "grok", state: "limited", mentioned: 0, answered: 1 },
    ]);
    const full = { id: newest.id, answers: { assistants: newest.summary.assistants } };
    expect(section({ checks: [newest], newestFull: full })).toMatchObject({ notAsked: ["chatgpt", "gemini"], limited: ["grok"], notices: ["not_asked", "limited"] });
    expect(section({ checks: [newest], newestFull: { ...full, id: "older" } })).toMatchObject({ notAsked: [], notices: [] });
  });

  it("says when the newest check asked nobody", () => {
    const none = check("s1", T0, [{ id: "claude", state: "skipped", mentioned: 0, answered: 0 }]);
    expect(section({ checks: [none] }).notices).toEqual(["none_asked"]);
  });

  it.each<[string, Partial<AnswersSectionInput>, Partial<ReturnType<typeof answersSectionModel>>]>([
    ["a missed run", { runs: [run("skipped", { reason: { code: "missed" } })] }, { notices: ["missed"], askInNotice: true, askBlocked: null }],
    ["a run elsewhere", { config: null, automation: undefined }, { notices: ["elsewhere"], askInNotice: false, askBlocked: "off" }],
    ["automations that can't be read", { automation: undefined, automationsUnreadable: true }, { status: "unknown", notices: ["unreadable"], askBlocked: "unreadable" }],
    ["an ask running", { asking: asking() }, { status: "running", askBlocked: "running", notices: [] }],
    ["a refused ask", { refusal: { kind: "no_website" } }, { askBlocked: "refused" }],
    ["no checks yet", { checks: [], runs: [] }, { empty: "pending", askPrimary: true }],
    ["the first check running", { checks: [], runs: [run("running")] }, { empty: "running", askPrimary: true }],
  ])("with %s", (_name, more, model) => expect(section(more)).toMatchObject(model));
});
