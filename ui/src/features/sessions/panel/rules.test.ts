import { describe, expect, it } from "vitest";
import type { PanelView } from "../types";
import {
  answersToSend,
  canSend,
  decideTheRest,
  firstTab,
  isAnswered,
  normalizeColour,
  scaleBounds,
  tabMark,
  type Answer,
  type Question,
  type QuestionForm,
} from "./rules";

const q = (type: string, extra: Partial<Question> = {}): Question => ({ id: type, label: type, type, ...extra });

describe("a question's answer", () => {
  it.each<[string, Question, Answer | undefined, boolean]>([
    ["nothing yet", q("text"), undefined, false],
    ["decided", q("choice"), { decide: true }, true],
    ["blank text", q("text"), "  \n ", false],
    ["text", q("text"), " yes ", true],
    ["chosen option", q("choice"), "a", true],
    ["empty chips", q("multi"), [], false],
    ["one chip", q("multi"), ["x"], true],
    ["scale value", q("scale"), 3, true],
    ["scale at zero", q("scale", { min: 0, max: 4 }), 0, true],
    ["colour", q("color"), "#a1b2c3", true],
    ["colour without #", q("color"), "a1b2c3", true],
    ["half a colour", q("color"), "#a1b", false],
    ["not hexadecimal", q("color"), "#a1b2cg", false],
  ])("%s", (_what, question, answer, answered) => {
    expect(isAnswered(question, answer)).toBe(answered);
  });

  it.each([
    ["a1b2c3", "#A1B2C3"],
    ["#f2c94c", "#F2C94C"],
    [" #ABCDEF ", "#ABCDEF"],
    ["#12345", null],
    ["1234567", null],
    ["##123456", null],
  ])("colour “%s” is stored as %s", (typed, stored) => {
    expect(normalizeColour(typed)).toBe(stored);
  });

  it("starts an untouched scale in its middle, rounded", () => {
    expect(scaleBounds(q("scale"))).toEqual({ min: 1, max: 5, middle: 3 });
    expect(scaleBounds(q("scale", { min: 0, max: 5 }))).toEqual({ min: 0, max: 5, middle: 3 });
  });
});

describe("sending a form", () => {
  const form: QuestionForm = {
    title: "Questions",
    questions: [q("text"), q("color"), q("multi", { optional: true }), q("scale", { optional: true })],
  };

  it("waits for every required question and sends only what is answered", () => {
    expect(canSend(form, { text: "hi" })).toBe(false);
    expect(canSend(form, { text: "hi", color: "#12" })).toBe(false);
    const answers = { text: "hi", color: { decide: true as const }, multi: [] };
    expect(canSend(form, answers)).toBe(true);
    expect(answersToSend(form, answers)).toEqual({ text: { value: "hi" }, color: { decide: true } });
    expect(answersToSend(form, { text: "hi", color: "a1b2c3", scale: 2 })).toEqual({
      text: { value: "hi" },
      color: { value: "#A1B2C3" },
      scale: { value: 2 },
    });
  });

  it("lets the agent decide every unanswered question, required or not", () => {
    expect(decideTheRest(form, { text: " ", multi: ["a"] })).toEqual({
      text: { decide: true },
      color: { decide: true },
      multi: ["a"],
      scale: { decide: true },
    });
  });
});

describe("tabs", () => {
  const view = (id: string, kind: string, updatedAt: number, extra: Record<string, unknown> = {}): PanelView => ({
    id,
    kind,
    updatedAt,
    ...extra,
  });

  it.each<[string, PanelView[], string | null]>([
    ["no views", [], null],
    ["the latest page", [view("a", "page", 1), view("b", "image", 5), view("c", "video", 3)], "b"],
    ["an open question first", [view("a", "page", 9), view("q", "question", 1)], "q"],
    ["an answered question is not first", [view("a", "page", 9), view("q", "question", 10, { answer: {} })], "q"],
    ["a proposed skill", [view("a", "page", 9), view("s", "skill", 1, { skill: { state: "proposed" } })], "s"],
    ["a pending visibility card", [view("a", "page", 9), view("v", "visibility", 1, { visibility: { state: "pending" } })], "v"],
    ["an installed skill is not", [view("a", "page", 9), view("s", "skill", 1, { skill: { state: "installed" } })], "a"],
  ])("opens first: %s", (_what, views, first) => {
    expect(firstTab(views)).toBe(first);
  });

  it.each<[string, PanelView, [string, number][], string | null]>([
    ["never seen", view("a", "page", 5), [], "new"],
    ["seen as it is", view("a", "page", 5), [["a", 5]], null],
    ["updated since", view("a", "page", 7), [["a", 5]], "updated"],
    ["open question, even when seen", view("q", "question", 5), [["q", 5]], "needsYou"],
    ["refused since seen", view("s", "skill", 7, { skill: { state: "refused" } }), [["s", 5]], "refused"],
    ["refused and seen", view("s", "skill", 7, { skill: { state: "refused" } }), [["s", 7]], null],
  ])("marks a tab: %s", (_what, v, seen, mark) => {
    expect(tabMark(v, new Map(seen))).toBe(mark);
  });
});
