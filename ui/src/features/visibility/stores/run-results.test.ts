import { describe, expect, it } from "vitest";
import type { VisibilityConfig } from "../../../api/visibility";
import type { AutomationRun } from "../../automations/records";
import { savedNothing } from "./run-results";
import { LISTED_SNAPSHOTS } from "./snapshots";

const T0 = Date.UTC(2026, 2, 2, 9);
const MIN = 60_000;
const config: VisibilityConfig = { v: 1, projectId: "p", automationId: "audit", siteFolder: null, answersAutomationId: "answers", assistants: [] };
const run = (over: Partial<AutomationRun> = {}) => ({ id: "r", projectId: "p", automationId: "audit", createdAt: T0, startedAt: T0, endedAt: T0 + 20 * MIN, outcome: "done", reason: null, sessionId: "s1", ...over }) as AutomationRun;
const saved = (sessionId: string, at: number) => ({ sessionId, auditedAt: new Date(at).toISOString() });
const ready = (...items: ReturnType<typeof saved>[]) => ({ status: "ready" as const, items });
const READ = T0 + 30 * MIN;

describe("a Visibility run that saved nothing", () => {
  it.each([
    ["an audit run with an audit of its session", run(), ready(saved("s1", T0 + 5 * MIN)), ready(), READ, null],
    ["an audit run without one", run(), ready(saved("s0", T0 + 5 * MIN), saved("s1", T0 - 20 * MIN)), ready(), READ, "audit"],
    ["an answers run without a check", run({ automationId: "answers" }), ready(saved("s1", T0 + 5 * MIN)), ready(), READ, "answers"],
    ["an answers run with its check", run({ automationId: "answers" }), ready(), ready(saved("s1", T0 + 5 * MIN)), READ, null],
    ["a run of another automation", run({ automationId: "other" }), ready(), ready(), READ, null],
    ["a stopped run", run({ outcome: "stopped" }), ready(), ready(), READ, null],
    ["a run that ended after the lists were read", run(), ready(), ready(), T0 + 10 * MIN, null],
    ["a run while the lists load", run(), { status: "loading" as const, items: [] }, ready(), READ, null],
    ["a run older than a full list reaches", run(), ready(...Array.from({ length: LISTED_SNAPSHOTS }, () => saved("s9", T0 + 5 * MIN))), ready(), READ, null],
  ])("%s", (_name, given, audits, checks, readSince, expected) => {
    expect(savedNothing(given, config, audits, checks, readSince)).toBe(expected);
  });
});
