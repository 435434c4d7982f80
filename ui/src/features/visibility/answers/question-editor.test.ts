import { describe, expect, it } from "vitest";
import type { AnswersSettings, Question } from "../answers-settings";
import { editorReducer, editorSync, emptyEditor, settingsDirty, type EditorAction, type EditorState } from "./question-editor";

const q = (id: string, text: string): Question => ({ id, text });
const settings = (version: number, questions: Question[], more: Partial<AnswersSettings> = {}): AnswersSettings => ({ version, questions, competitors: [], names: ["Acme Tea"], ...more });
const run = (actions: EditorAction[], from: EditorState = emptyEditor()) => actions.reduce(editorReducer, from);
const STARTERS = [q("s1", "What is the best tool for office managers?"), q("s2", "How do the main options compare?")];

describe("question editor", () => {
  it("replaces untouched starters with a draft and keeps what the person wrote", () => {
    const state = run([
      { type: "start", defaultNames: ["Acme Tea", "acme.test"] },
      { type: "starters", questions: STARTERS },
      { type: "questions", questions: [...STARTERS, q("m1", "Which tea keeps a team awake?")] },
      { type: "drafting", by: "Claude" },
      { type: "drafted", questions: [q("d1", "Which tea suits an office?")], competitors: ["Leaf Co"] },
    ]);
    expect(state.questions.map((x) => x.id)).toEqual(["m1", "d1"]);
    expect(state.competitors).toEqual(["Leaf Co"]);
    expect(state.names).toEqual(["Acme Tea", "acme.test"]);
    expect([state.source, state.by]).toEqual(["drafted", "Claude"]);
  });

  it("keeps the questions edited while a draft ran when the draft fails, and puts starters in only when empty", () => {
    const edited = run([{ type: "start", defaultNames: [] }, { type: "drafting", by: "Claude" }, { type: "questions", questions: [q("m1", "Which tea keeps a team awake?")] }, { type: "draftFailed", why: "Claude didn’t answer in time.", starters: STARTERS }]);
    expect(edited.questions.map((x) => x.id)).toEqual(["m1"]);
    expect([edited.source, edited.why]).toEqual(["failed", "Claude didn’t answer in time."]);
    const empty = run([{ type: "drafting", by: "Claude" }, { type: "draftFailed", why: "x", starters: STARTERS }]);
    expect(empty.questions).toEqual(STARTERS);
  });

  it("flags newer settings saved elsewhere on a touched form; keep mine takes their version so saving replaces them", () => {
    const loaded = run([{ type: "load", settings: settings(3, [q("a", "Which tea is best?")]), defaultNames: ["Acme Tea"] }]);
    const touched = editorReducer(loaded, { type: "questions", questions: [q("b", "Which tea is cheapest?")] });
    const theirs = settings(4, [q("c", "Which tea is greenest?")]);
    expect(editorSync(touched, theirs, { failed: false, draft: false })).toBe("flag");
    expect(editorSync(loaded, theirs, { failed: false, draft: false })).toBe("apply");
    expect(editorSync(loaded, settings(3, []), { failed: false, draft: false })).toBe("keep");
    expect(editorSync(loaded, settings(4, [q("z", "which tea is BEST?")]), { failed: false, draft: false })).toBe("adopt");
    expect(editorSync(loaded, theirs, { failed: false, draft: false }, true)).toBe("flag");

    const flagged = run([{ type: "flag", settings: theirs }, { type: "flag", settings: settings(3, []) }], touched);
    expect(flagged.theirs?.version).toBe(4);
    const kept = editorReducer(flagged, { type: "keepMine" });
    expect([kept.version, kept.theirs, kept.questions.map((x) => x.id)]).toEqual([4, null, ["b"]]);
    expect(kept.saved.questions.map((x) => x.id)).toEqual(["c"]);
    expect(settingsDirty(kept)).toBe(true);
  });

  it("counts the form changed against what was saved last", () => {
    const loaded = run([{ type: "load", settings: settings(1, [q("a", "Which tea is best?")], { names: [] }), defaultNames: ["Acme Tea"] }]);
    expect(loaded.names).toEqual(["Acme Tea"]);
    expect(settingsDirty(loaded)).toBe(false);
    const renamed = editorReducer(loaded, { type: "names", names: ["Acme Tea", "AcmeTea"] });
    expect(settingsDirty(renamed)).toBe(true);
    const saved = editorReducer(renamed, { type: "saved", settings: settings(2, [q("a", "Which tea is best?")], { names: ["Acme Tea", "AcmeTea"] }) });
    expect([saved.version, settingsDirty(saved), saved.touched]).toEqual([2, false, false]);
  });
});
