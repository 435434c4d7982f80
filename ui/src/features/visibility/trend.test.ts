import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import {
  assistantBefore,
  assistantTrendPoints,
  baselineCheck,
  changeShortText,
  changeText,
  changeVerdict,
  isRealChange,
  mentionRate,
  missedTimes,
  modelChanges,
  modelChangesText,
  trendPoints,
  trendTip,
  type CheckSummaryItem,
  type SummaryAssistant,
} from "./trend";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const DAY = 86_400_000;
const START = Date.UTC(2026, 2, 2, 9);
const iso = (day: number) => new Date(START + day * DAY).toISOString();
const dateText = (time: string) => time.slice(0, 10);

function check(id: string, day: number, mentioned: number, answered: number, more: Partial<CheckSummaryItem["summary"]> & { matchVersion?: number; assistants?: SummaryAssistant[] } = {}): CheckSummaryItem {
  const { matchVersion = 1, assistants, ...summary } = more;
  return {
    id,
    auditedAt: iso(day),
    matchVersion,
    summary: {
      questionSet: "q1",
      nameSet: "n1",
      assistantSet: "a1",
      questions: 5,
      assistants: assistants ?? [{ id: "claude", state: "asked", mentioned, answered }],
      ...summary,
    },
  };
}

describe("mention rate", () => {
  it("counts only assistants that were asked", () => {
    const summary = check("c", 0, 0, 0, {
      assistants: [
        { id: "claude", state: "asked", mentioned: 3, answered: 7 },
        { id: "gemini", state: "skipped", mentioned: 5, answered: 5 },
        { id: "chatgpt", state: "asked", mentioned: 1, answered: 2 },
      ],
    }).summary;
    expect(mentionRate(summary)).toEqual({ rate: 44, mentioned: 4, answered: 9 });
  });

  it("has no rate when nothing was answered", () => {
    expect(mentionRate(check("c", 0, 0, 0).summary)).toEqual({ rate: null, mentioned: 0, answered: 0 });
  });
});

describe("real change", () => {
  it.each([
    ["9 of 20 → 12 of 20 is noise", 9, 20, 12, 20, false],
    ["2 of 40 → 30 of 40 is real", 2, 40, 30, 40, true],
    ["30 of 40 → 2 of 40 is real", 30, 40, 2, 40, true],
    ["no earlier answers", 0, 0, 5, 10, false],
    ["no change", 5, 10, 5, 10, false],
    ["two mentions more cannot be real", 0, 100, 2, 2, false],
    ["everything named before and after", 10, 10, 20, 20, false],
  ])("%s", (_name, m1, a1, m2, a2, real) => expect(isRealChange(m1, a1, m2, a2)).toBe(real));
});

describe("baseline", () => {
  it.each([
    ["a 5-day and a 9-day comparable check: the 9-day one", [check("new", 10, 5, 10), check("five", 5, 5, 10), check("nine", 1, 5, 10)], "nine"],
    ["only a 5-day one: that one", [check("new", 10, 5, 10), check("five", 5, 5, 10)], "five"],
    ["a week-old check that answered nothing is passed over", [check("new", 10, 5, 10), check("empty", 3, 0, 0), check("five", 5, 5, 10)], "five"],
    ["another question set is never a baseline", [check("new", 10, 5, 10), check("other", 3, 5, 10, { questionSet: "q2" })], undefined],
    ["no older check", [check("new", 10, 5, 10)], undefined],
  ])("%s", (_name, checks, id) => expect(baselineCheck(checks)?.id).toBe(id));
});

describe("change verdict and its words", () => {
  it.each([
    ["9/20 → 12/20 a week apart", [check("new", 7, 12, 20), check("old", 0, 9, 20)], "About the same as 2026-03-02 (9 → 12 of 20) · within normal week-to-week variation"],
    ["9/20 → 12/20 three days apart", [check("new", 3, 12, 20), check("old", 0, 9, 20)], "About the same as 2026-03-02 (9 → 12 of 20) · within normal variation between checks"],
    ["other totals a week apart", [check("new", 7, 12, 24), check("old", 0, 9, 20)], "About the same as 2026-03-02 (9 of 20 → 12 of 24) · within normal week-to-week variation"],
    ["other totals ten days apart", [check("new", 10, 12, 24), check("old", 0, 9, 20)], "About the same as 2026-03-02 (9 of 20 → 12 of 24) · within normal variation between checks"],
    ["2/40 → 30/40", [check("new", 7, 30, 40), check("old", 0, 2, 40)], "from 5% (2 of 40) on 2026-03-02"],
    ["one more question than before", [check("new", 7, 3, 24, { questions: 6, questionSet: "q2" }), check("old", 0, 2, 20), check("older", -7, 2, 20)], "Questions changed"],
    ["new assistants", [check("new", 7, 3, 24, { assistantSet: "a2" }), check("old", 0, 2, 20)], "Assistants changed"],
    ["a new matcher", [check("new", 7, 3, 24, { matchVersion: 2 }), check("old", 0, 2, 20)], "Matching changed"],
  ])("%s", (_name, checks, text) => {
    const verdict = changeVerdict(checks);
    expect(verdict).not.toBeNull();
    expect(changeText(verdict!, dateText)).toBe(text);
  });

  it("tells up from down and says only the date where space is short", () => {
    const up = changeVerdict([check("new", 7, 30, 40), check("old", 0, 2, 40)]);
    const down = changeVerdict([check("new", 7, 2, 40), check("old", 0, 30, 40)]);
    expect(up).toMatchObject({ kind: "real", up: true, apart: 7 * DAY });
    expect(down).toMatchObject({ kind: "real", up: false });
    const same = changeVerdict([check("new", 7, 12, 20), check("old", 0, 9, 20)])!;
    expect(changeShortText(same, dateText)).toBe("About the same as 2026-03-02");
  });

  it.each([
    ["no check", []],
    ["a newest check with no answer", [check("new", 7, 0, 0), check("old", 0, 9, 20)]],
    ["a single check", [check("new", 7, 5, 10)]],
  ])("has none for %s", (_name, checks) => expect(changeVerdict(checks)).toBeNull());
});

describe("trend points", () => {
  it("three missed weekly runs between two checks are three gaps among the twelve", () => {
    const checks = Array.from({ length: 10 }, (_, i) => check(`c${i}`, i * 7, 5, 10)).reverse();
    const missed = [10 * 7, 11 * 7, 12 * 7].map((day) => START + day * DAY);
    const last = check("last", 13 * 7, 6, 10);
    const points = trendPoints([last, ...checks], [...missed, START - DAY]);
    expect(points).toHaveLength(12);
    expect(points.map((p) => p.gap)).toEqual([null, null, null, null, null, null, null, null, "missed", "missed", "missed", null]);
    expect(points.at(-1)).toMatchObject({ checkId: "last", value: 60, change: null });
    expect(points[8]).toMatchObject({ value: null, checkId: null, version: 1, basis: "q1|n1|a1" });
  });

  it("marks a break against the previous rated check, never on the first point kept", () => {
    const points = trendPoints([check("b", 14, 4, 10, { nameSet: "n2" }), check("empty", 7, 0, 0), check("a", 0, 5, 10, { questionSet: "q0" })], []);
    expect(points.map((p) => [p.checkId, p.value, p.gap, p.change])).toEqual([
      ["a", 50, null, null],
      ["empty", null, "none", null],
      ["b", 40, null, "questions"],
    ]);
  });

  it("follows one assistant's line and breaks where its way of answering changed", () => {
    const asked = (mode: string, auth: string, mentioned: number, answered: number) => [{ id: "chatgpt", state: "asked", mentioned, answered, mode, searched: true, auth }];
    const checks = [
      check("c3", 14, 0, 0, { assistants: asked("web", "signin", 2, 5) }),
      check("c2", 7, 0, 0, { assistants: asked("web", "key", 0, 0) }),
      check("skip", 3, 0, 0, { assistants: [{ id: "chatgpt", state: "skipped", mentioned: 0, answered: 0 }] }),
      check("c1", 0, 0, 0, { assistants: asked("web", "key", 3, 5) }),
    ];
    expect(assistantTrendPoints(checks, "chatgpt").map((p) => [p.checkId, p.value, p.change, p.basis])).toEqual([
      ["c1", 60, null, "q1|n1|web"],
      ["c2", null, null, "q1|n1|web"],
      ["c3", 40, "assistants", "q1|n1|web:signin"],
    ]);
  });

  it.each([
    [{ value: 40, gap: null, mentioned: 4, answered: 10 }, "40% · 9 Mar · 4 of 10 answers"],
    [{ value: null, gap: "none", mentioned: 0, answered: 0 }, "9 Mar · no assistant answered"],
    [{ value: null, gap: "missed", mentioned: 0, answered: 0 }, "9 Mar · missed: pellora wasn’t open"],
  ] as const)("tips a point %#", (point, tip) => {
    expect(trendTip({ at: 0, version: 1, basis: "", checkId: null, change: null, ...point }, "9 Mar")).toBe(tip);
  });
});

describe("one assistant before, model changes and missed runs", () => {
  const asked = (model: string, mentioned: number, answered: number, mode = "web") => [{ id: "claude", state: "asked", mentioned, answered, model, mode }];

  it("finds the assistant's comparable answers at least six days older, else the oldest", () => {
    const checks = [
      check("new", 14, 0, 0, { assistants: asked("m2", 5, 10) }),
      check("recent", 11, 0, 0, { assistants: asked("m1", 4, 10) }),
      check("knowledge", 7, 0, 0, { assistants: asked("m1", 9, 10, "knowledge") }),
      check("week", 6, 0, 0, { assistants: asked("m1", 3, 10) }),
      check("old", 0, 0, 0, { assistants: asked("m1", 2, 10) }),
    ];
    expect(assistantBefore(checks, "claude", "web")).toEqual({ mentioned: 3, answered: 10, at: iso(6) });
    expect(assistantBefore(checks.slice(0, 2), "claude", "web")).toEqual({ mentioned: 4, answered: 10, at: iso(11) });
    expect(assistantBefore(checks, "gemini", "web")).toBeUndefined();
  });

  it("lists assistants asked with another model, in words", () => {
    const newest = check("new", 7, 0, 0, { assistants: [...asked("claude-sonnet-5", 1, 2), { id: "gemini", state: "asked", mentioned: 0, answered: 1, model: "g2" }] });
    const previous = check("old", 0, 0, 0, { assistants: [...asked("claude-sonnet-4", 1, 2), { id: "gemini", state: "asked", mentioned: 0, answered: 1 }] });
    const changes = modelChanges(newest, previous);
    expect(changes).toEqual([{ id: "claude", from: "claude-sonnet-4", to: "claude-sonnet-5" }]);
    expect(modelChangesText(changes, "2 Mar")).toBe("Asked with another model since 2 Mar: Claude (claude-sonnet-4 → claude-sonnet-5). The line goes on; a new model can answer differently.");
    expect(modelChangesText([], "2 Mar")).toBeUndefined();
  });

  it("takes the missed runs' slots", () => {
    const runs = [
      { outcome: "skipped", reason: { code: "missed" }, scheduledFor: 100, createdAt: 150 },
      { outcome: "skipped", reason: { code: "missed" }, scheduledFor: null, createdAt: 200 },
      { outcome: "skipped", reason: { code: "agent_missing" }, scheduledFor: 300, createdAt: 300 },
      { outcome: "done", createdAt: 400 },
    ];
    expect(missedTimes(runs)).toEqual([100, 200]);
  });
});
