import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import { ApiError } from "../../api/client";
import type { AssistantChoice } from "../../api/visibility";
import {
  addName,
  chosenAssistants,
  conflictLatest,
  draftingOffer,
  editQuestion,
  keptAssistants,
  mergeDraftedQuestions,
  nameProblem,
  nameProblemText,
  newQuestionId,
  questionProblem,
  questionProblemText,
  settingsBody,
  settingsDiff,
  settingsDiffSentences,
  settingsSync,
  setupBlock,
  starterQuestions,
  type SettingsForm,
} from "./answers-settings";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const q = (id: string, text: string) => ({ id, text });
const LIST = [q("q1", "Which CRM suits a bakery?"), q("q2", "Best invoicing app?")];

describe("question and name problems", () => {
  it.each([
    ["four characters after trimming", "  abcd  ", "short"],
    ["five characters", "abcde", null],
    ["exactly 300 characters", "x".repeat(300), null],
    ["301 characters", "x".repeat(301), "long"],
    ["300 emoji count as 300", "🙂".repeat(300), null],
    ["the same question in capitals", " WHICH CRM SUITS A BAKERY? ", "duplicate"],
  ])("%s", (_name, text, problem) => expect(questionProblem(text, LIST)).toBe(problem));

  it.each([
    ["", "empty"],
    ["   ", "empty"],
    ["a".repeat(80), null],
    ["a".repeat(81), "long"],
    ["ＡＣＭＥ", "duplicate"],
    [" acme ", "duplicate"],
    ["Bolt", null],
  ])("name %j", (text, problem) => expect(nameProblem(text, ["Acme"])).toBe(problem));

  it("says each problem in words", () => {
    expect(questionProblemText("short")).toBe("Write the question as a buyer would, at least 5 characters.");
    expect(questionProblemText("long")).toBe("Keep it under 300 characters.");
    expect(questionProblemText("duplicate")).toBe("This question is already in the list.");
    expect(nameProblemText("long")).toBe("Keep names under 80 characters.");
    expect(nameProblemText("duplicate")).toBe("Already in the list.");
    expect(nameProblemText("empty")).toBeUndefined();
  });
});

describe("editing questions", () => {
  it("draws ids of q and eight lower-case letters or digits", () => {
    const ids = new Set(Array.from({ length: 200 }, newQuestionId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^q[0-9a-z]{8}$/);
  });

  it("gives a reworded question a new id and squeezes its spaces", () => {
    const edit = editQuestion(LIST, { id: "q2", text: "  Best   invoicing app for freelancers? " });
    expect(edit.changed).toBe(true);
    expect(edit.questions[0]).toEqual(LIST[0]);
    expect(edit.questions[1]!.text).toBe("Best invoicing app for freelancers?");
    expect(edit.questions[1]!.id).not.toBe("q2");
  });

  it.each([
    ["the same text again", { id: "q2", text: " Best invoicing app? " }, null],
    ["an id not in the list", { id: "q9", text: "Something else entirely?" }, null],
    ["a new empty row", { id: null, text: "   " }, null],
    ["a rewording that repeats another question", { id: "q2", text: "which crm suits a bakery?" }, "duplicate"],
    ["a new row too short", { id: null, text: "Hm?" }, "short"],
  ])("changes nothing for %s", (_name, row, problem) => {
    expect(editQuestion(LIST, row)).toEqual({ questions: LIST, problem, changed: false });
  });

  it("appends a new question", () => {
    const edit = editQuestion(LIST, { id: null, text: "Cheapest POS for cafés?" });
    expect(edit.questions.map((x) => x.text)).toEqual([...LIST.map((x) => x.text), "Cheapest POS for cafés?"]);
    expect(edit.changed).toBe(true);
  });

  it.each([
    [" Bolt ", ["Acme", "Bolt"], null, true],
    ["", ["Acme"], null, false],
    ["acme", ["Acme"], "duplicate", false],
  ])("adds the name %j", (text, items, problem, changed) => expect(addName(["Acme"], text)).toEqual({ items, problem, changed }));
});

describe("starter questions", () => {
  it.each([
    ["small bakeries.", ["What is the best tool for small bakeries?", "Which apps do small bakeries recommend?"]],
    ["  indie game studios?! ", ["What is the best tool for indie game studios?", "Which apps do indie game studios recommend?"]],
    ["x".repeat(60), ["What is the best tool for this?", "What are good alternatives to the popular options?"]],
    ["", ["What is the best tool for this?", "What are good alternatives to the popular options?"]],
  ])("for the audience %j", (audience, first) => {
    const starters = starterQuestions(audience);
    expect(starters.map((s) => s.text)).toEqual([...first, "Is there an affordable option for a small team?", "How do the main options compare?"]);
    expect(new Set(starters.map((s) => s.id)).size).toBe(4);
  });
});

describe("merging drafted questions", () => {
  it("replaces untouched drafts, keeps the person's words and never repeats a question", () => {
    const previous = [q("d1", "Old draft one?"), q("d2", "Old draft two?")];
    const current = [q("d1", "Old draft one?"), q("d2", "Reworded draft two?"), q("m1", "My own question?")];
    const drafts = [q("n1", "my own QUESTION?"), q("n2", "Fresh draft?")];
    expect(mergeDraftedQuestions(current, previous, drafts)).toEqual([q("d2", "Reworded draft two?"), q("m1", "My own question?"), q("n2", "Fresh draft?")]);
  });

  it("stops at ten questions", () => {
    const current = Array.from({ length: 9 }, (_, i) => q(`m${i}`, `Question number ${i}?`));
    const merged = mergeDraftedQuestions(current, [], [q("n1", "Draft A?"), q("n2", "Draft B?")]);
    expect(merged).toHaveLength(10);
    expect(merged.at(-1)!.id).toBe("n1");
  });
});

describe("the body of a save", () => {
  it("trims, drops empty entries and falls back to the product's name", () => {
    expect(settingsBody(3, [q("q1", "  A question?  ")], [" Bolt ", "  "], ["  ", ""], " Acme ")).toEqual({
      version: 3,
      questions: [q("q1", "A question?")],
      competitors: ["Bolt"],
      names: ["Acme"],
    });
  });
});

describe("following settings saved elsewhere", () => {
  const form = (more: Partial<SettingsForm> = {}): SettingsForm => ({ seeded: true, touched: false, version: 2, questions: [q("q1", "Best CRM?")], competitors: ["Bolt"], names: ["Acme"], ...more });
  const server = (version: number, more = {}) => ({ version, questions: [q("q7", "best crm?")], competitors: ["BOLT"], names: ["acme"], ...more });
  it.each([
    ["no server settings", form(), undefined, "keep"],
    ["an older server version", form(), server(1, { names: ["Other"] }), "keep"],
    ["a newer version equal but for letter case", form({ touched: true }), server(3), "adopt"],
    ["a newer different version on a touched form", form({ touched: true }), server(3, { competitors: [] }), "flag"],
    ["a newer different version on an untouched form", form(), server(3, { competitors: [] }), "apply"],
    ["settings to seed from", form({ seeded: false }), server(1), "seed"],
    ["version 0 on the server", form({ seeded: false }), server(0), "start"],
  ])("%s", (_name, f, s, sync) => expect(settingsSync(f, s, { failed: false, draft: false })).toBe(sync));

  it.each([
    [{ failed: true, draft: true }, "start"],
    [{ failed: true, draft: false }, "wait"],
    [{ failed: false, draft: true }, "wait"],
  ])("without server settings after %j", (load, sync) => expect(settingsSync(form({ seeded: false }), undefined, load)).toBe(sync));

  it("says what changed, list by list", () => {
    const a = { questions: [q("q1", "Best CRM?"), q("q2", "Cheapest?")], competitors: ["Bolt"], names: ["Acme"] };
    const b = { questions: [q("q9", "best crm?"), q("q3", "Fastest?")], competitors: ["Bolt", "Zed"], names: [] };
    const diff = settingsDiff(a, b);
    expect(diff.questions).toEqual({ added: ["Fastest?"], removed: ["Cheapest?"] });
    expect(settingsDiffSentences(diff)).toEqual(["Questions added: “Fastest?”", "Questions removed: “Cheapest?”", "Competitors added: Zed", "Names counted as yours removed: Acme"]);
    expect(settingsDiffSentences(settingsDiff(a, a))).toEqual([]);
  });

  it.each([
    ["a whole newer version", new ApiError(409, { error: "version_conflict", details: { latest: { ...server(4), updatedAt: "2026-03-01T00:00:00Z" } } }), { ...server(4), updatedAt: "2026-03-01T00:00:00Z" }],
    ["a version without lists", new ApiError(409, { details: { latest: { version: 4, questions: [] } } }), undefined],
    ["another status", new ApiError(400, { details: { latest: server(4) } }), undefined],
    ["no body", new ApiError(409, null), undefined],
    ["a plain error", new Error("x"), undefined],
  ])("reads the newer settings of %s", (_name, error, latest) => expect(conflictLatest(error)).toEqual(latest));
});

describe("assistants and setup", () => {
  const choice = (id: string, more: Partial<AssistantChoice> = {}): AssistantChoice => ({
    id,
    name: id,
    available: true,
    credential: "OpenAI key",
    auth: "key",
    mode: "web",
    defaultOn: true,
    ...more,
  });
  const choices = [choice("gemini"), choice("claude", { available: false }), choice("chatgpt"), choice("deepseek", { defaultOn: false }), choice("grok", { credential: "" })];

  it("chooses the saved ones in display order, else the usable defaults", () => {
    expect(chosenAssistants(["perplexity", "claude"], choices)).toEqual(["claude", "perplexity"]);
    expect(chosenAssistants([], choices)).toEqual(["chatgpt", "gemini"]);
  });

  it("keeps a chosen assistant that can't be asked only when it was saved", () => {
    expect(keptAssistants(["grok", "claude", "gemini"], ["claude"], choices)).toEqual(["claude", "gemini"]);
  });

  it.each([
    [true, true, false, "draft"],
    [true, true, true, "offer"],
    [false, true, false, "none"],
    [true, false, false, "none"],
  ] as const)("drafting offer for starters %s, drafter %s, edited %s", (starters, drafter, edited, offer) => expect(draftingOffer(starters, drafter, edited)).toBe(offer));

  it.each([
    [false, true, false, 0, 0, "browser"],
    [true, true, false, 0, 0, "drafting"],
    [true, false, false, 0, 0, "no_credential"],
    [true, false, true, 0, 0, "none_usable"],
    [true, false, true, 2, 0, "none_picked"],
    [true, false, true, 2, 1, "none"],
  ] as const)("setup block %#", (desktop, drafting, credential, usable, asking, block) => expect(setupBlock(desktop, drafting, credential, usable, asking)).toBe(block));
});
