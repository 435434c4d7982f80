import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import type { ChangeEntry, ProposalEntry, VisibilityConfig, VisibilityState } from "../../../api/visibility";
import type { Automation, AutomationRun } from "../../automations/records";
import { acceptedFixCount, auditPageModel, auditStatus, auditTrendPoints, changesWaitText, comparisonSnapshot, findingRows, pendingBySession, scoreDelta } from "./audit-model";
import type { SiteAudit, SiteAuditListItem } from "./snapshots";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 2, 2, 9);
const iso = (ms: number) => new Date(ms).toISOString();
const config = (over: Partial<VisibilityConfig> = {}): VisibilityConfig => ({ v: 1, projectId: "p", automationId: "a1", siteFolder: "/site", answersAutomationId: null, assistants: [], ...over });
const automation = (over: Partial<Automation> = {}) => ({ id: "a1", paused: false, graceMinutes: 720, ...over }) as Automation;
const run = (over: Partial<AutomationRun>) => ({ id: "r", automationId: "a1", createdAt: T0, startedAt: T0, endedAt: null, outcome: "done", reason: null, sessionId: "s1", ...over }) as AutomationRun;
const listed = (id: string, at: number, over: Partial<SiteAuditListItem> = {}): SiteAuditListItem => ({
  id,
  auditedAt: iso(at),
  siteUrl: "https://example.com",
  sessionId: null,
  pageSet: "p1",
  checklistVersion: 1,
  seoScore: 70,
  aeoScore: 50,
  ...over,
});

describe("audit status", () => {
  const base = { config: config(), automation: automation(), runs: [] as AutomationRun[], snapshots: [] as SiteAuditListItem[] | undefined, automationsUnreadable: false };
  it.each([
    ["only answers settings, audits known", { config: config({ automationId: null, siteFolder: null, answersAutomationId: "x" }), snapshots: [listed("1", T0)] }, "elsewhere"],
    ["only answers settings, none saved", { config: config({ automationId: null, siteFolder: null, assistants: ["claude"] }) }, "off"],
    ["no settings, audits unknown", { config: null, snapshots: undefined }, "unknown"],
    ["a folder but no automation", { config: config({ automationId: null }) }, "off"],
    ["automation gone", { automation: undefined }, "deleted"],
    ["automation gone, automations unreadable", { automation: undefined, automationsUnreadable: true }, "unknown"],
    ["a run still going", { runs: [run({ outcome: "running" })] }, "running"],
    ["paused", { automation: automation({ paused: true }) }, "paused"],
    ["failed", { runs: [run({ outcome: "failed" })] }, "failed"],
    ["missed", { runs: [run({ outcome: "skipped", reason: { code: "missed" } })] }, "missed"],
    ["skipped", { runs: [run({ outcome: "skipped", reason: { code: "agent_missing" } })] }, "skipped"],
    ["done 20 minutes after its session saved an audit", { runs: [run({ startedAt: T0 + 20 * 60_000 })], snapshots: [listed("1", T0 + 15 * 60_000, { sessionId: "s1" })] }, "done"],
    ["done while its session saved nothing", { runs: [run({})], snapshots: [listed("1", T0 - DAY, { sessionId: "s0" })] }, "no_result"],
    ["nothing saved yet", {}, "pending"],
  ] as const)("%s", (_, over, expected) => {
    expect(auditStatus({ ...base, ...over } as Parameters<typeof auditStatus>[0])).toBe(expected);
  });
});

describe("audit page model", () => {
  const input = {
    desktop: true,
    stateLoaded: true,
    state: { projectId: "p", config: config(), folder: { exists: false, git: false, branch: null, head: null }, folderError: null, pending: 2, proposals: [], declined: [], dismissed: [] } as VisibilityState,
    automation: automation(),
    runs: [],
    snapshots: [listed("1", T0)],
    snapshotsFailed: false,
    automationsUnreadable: false,
  };
  it("shows the introduction without an automation or an audit", () => {
    expect(auditPageModel({ ...input, state: { ...input.state, config: null }, snapshots: [] }).phase).toBe("intro");
  });
  it("notices a missing folder and waiting changes, in that order", () => {
    const model = auditPageModel(input);
    expect(model).toMatchObject({ phase: "page", notices: ["folder_missing", "needs"], folderMissing: true, pending: 2, runBlocked: null });
  });
  it("only notices the browser outside the desktop app, with runs blocked", () => {
    expect(auditPageModel({ ...input, desktop: false, state: null })).toMatchObject({ notices: ["browser"], runBlocked: "browser" });
  });
});

describe("comparison snapshot", () => {
  it.each([
    ["a 5-day and a 9-day one", [listed("n", T0), listed("5", T0 - 5 * DAY), listed("9", T0 - 9 * DAY)], "9"],
    ["only a 5-day one", [listed("n", T0), listed("5", T0 - 5 * DAY)], "5"],
    ["only one on another checklist", [listed("n", T0), listed("9", T0 - 9 * DAY, { checklistVersion: 0 })], undefined],
  ])("%s", (_, items, expected) => {
    expect(comparisonSnapshot(items)?.id).toBe(expected);
  });

  it("gives the score change since that snapshot", () => {
    expect(scoreDelta([listed("n", T0, { seoScore: 80 }), listed("9", T0 - 9 * DAY, { seoScore: 72 })], "seo")).toMatchObject({ value: 8, since: { id: "9" } });
  });
});

describe("audit trend points", () => {
  it("shows missed runs as gaps and a new checklist as a break", () => {
    const items = [listed("3", T0 + 14 * DAY, { checklistVersion: 2 }), listed("1", T0)];
    const points = auditTrendPoints(items, [T0 + 7 * DAY], "seo");
    expect(points.map((p) => [p.value, p.gap, p.change])).toEqual([
      [70, null, null],
      [null, "missed", null],
      [70, null, "checklist"],
    ]);
    expect(points[1]!.version).toBe(1);
  });
});

describe("finding rows", () => {
  const check = (id: string, result: "pass" | "fail", points = 5) => ({ id, score: "seo" as const, result, points });
  const snapshot = (id: string, at: number, checks: SiteAudit["checks"], findings: SiteAudit["findings"]): SiteAudit => ({ ...listed(id, at), checks, findings });
  const finding = (key: string, checkId: string | null, over: Partial<SiteAudit["findings"][number]> = {}) =>
    ({ key, kind: "check", checkId, title: key, impact: "medium", ...over }) as SiteAudit["findings"][number];
  const change = (id: string, checkId: string, state: string, decidedAt?: string): ChangeEntry => ({ id, file: "index.html", checkId, state, decidedAt });
  const proposal = (changes: ChangeEntry[], state: ProposalEntry["state"] = "pending"): ProposalEntry =>
    ({ snapshotId: "s", sessionId: "sess", proposedAt: null, siteFolder: "/site", branch: null, head: null, git: false, state, pending: changes.filter((c) => c.state === "pending").length, digest: "d", sameFolder: true, applied: [], changes }) as ProposalEntry;
  const visibility = (proposals: ProposalEntry[], over: Partial<VisibilityState> = {}): VisibilityState => ({ projectId: "p", config: config(), folder: null, folderError: null, pending: 0, proposals, declined: [], dismissed: [], ...over });
  const collator = new Intl.Collator("en");

  it("gives a check fixed by an accepted change a resolved row with note fixed", () => {
    const previous = snapshot("a", T0 - 7 * DAY, [check("seo.title", "fail")], [finding("f-title", "seo.title")]);
    const latest = snapshot("b", T0, [check("seo.title", "pass")], []);
    const state = visibility([proposal([change("c1", "seo.title", "accepted", "2026-03-01T10:00:00.000Z")], "decided")]);
    expect(findingRows(latest, previous, state, "fixes", collator)).toMatchObject([{ key: "f-title", group: "resolved", status: "resolved", note: "fixed", at: "2026-03-01T10:00:00.000Z" }]);
  });

  it("marks rows by their change and the fix mode, and sorts by group, impact, points and title", () => {
    const latest = snapshot(
      "b",
      T0,
      [check("seo.h1", "fail", 3), check("seo.title", "fail", 8), check("seo.lang", "fail", 2)],
      [
        finding("off", null, { kind: "offsite", impact: "high" }),
        finding("gone", null, { kind: "offsite" }),
        finding("h1", "seo.h1"),
        finding("title", "seo.title"),
        finding("lang", "seo.lang", { impact: "high", reason: "needs_words" }),
        finding("op", null, { kind: "opinion", impact: "low" }),
      ],
    );
    const state = visibility([proposal([change("c1", "seo.title", "pending"), change("c2", "seo.h1", "declined", "2026-03-01")])], { dismissed: ["gone"] });
    const rows = (mode: "fixes" | "report" | "missing") => findingRows(latest, null, state, mode, collator).map((r) => [r.key, r.status, r.note]);
    expect(rows("fixes")).toEqual([
      ["lang", "open", "needs_words"],
      ["title", "review", null],
      ["h1", "declined", "declined"],
      ["op", "open", "opinion"],
      ["off", "suggest", null],
    ]);
    expect(rows("report")[1]).toEqual(["title", "fixable", "fixable"]);
    expect(rows("missing")[1]).toEqual(["title", "open", "waits"]);
  });

  it("counts accepted fixes still failing once per check, pending by session, and the run's line", () => {
    const latest = snapshot("b", T0, [check("seo.title", "fail"), check("seo.h1", "pass")], []);
    const state = visibility([
      proposal([change("c1", "seo.title", "accepted"), change("c2", "seo.title", "accepted"), change("c3", "seo.h1", "accepted"), change("c4", "seo.lang", "pending")]),
    ]);
    expect(acceptedFixCount(state, latest)).toBe(1);
    expect(acceptedFixCount(state, null)).toBe(2);
    const pending = pendingBySession(state);
    expect(pending.get("sess")).toBe(1);
    expect(changesWaitText({ sessionId: "sess", outcome: "done" }, pending)).toBe("1 change waits in Visibility");
    expect(changesWaitText({ sessionId: "sess", outcome: "running" }, pending)).toBeUndefined();
  });
});
