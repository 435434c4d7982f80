// The state behind the buyer-question form of the setup and settings sheets:
// the lists being edited, the version they are based on, what was last saved
// (what "changed" is measured against), how the questions came to be there,
// and newer settings saved elsewhere while the form was open. Every change
// goes through `editorReducer`, so the sheets and the tests share one truth.
import { mergeDraftedQuestions, settingsSync, type AnswersSettings, type Question, type SettingsSync } from "../answers-settings";

export type QuestionSource = "none" | "drafting" | "drafted" | "failed" | "starters" | "saved";

export interface SavedLists {
  questions: Question[];
  competitors: string[];
  names: string[];
  selected: string[] | null;
}

export interface EditorState {
  seeded: boolean;
  version: number;
  questions: Question[];
  competitors: string[];
  names: string[];
  // Assistants the person chose; none means the default selection applies.
  selected: string[] | null;
  source: QuestionSource;
  by: string;
  why: string;
  touched: boolean;
  skipped: boolean;
  saved: SavedLists;
  theirs: AnswersSettings | null;
  // Questions the form showed that no person wrote: the starters and the
  // drafts, which a newer draft may replace while they are untouched.
  generated: Question[];
}

export const emptyEditor = (): EditorState => ({
  seeded: false,
  version: 0,
  questions: [],
  competitors: [],
  names: [],
  selected: null,
  source: "none",
  by: "",
  why: "",
  touched: false,
  skipped: false,
  saved: { questions: [], competitors: [], names: [], selected: null },
  theirs: null,
  generated: [],
});

export type EditorAction =
  | { type: "load"; settings: AnswersSettings; defaultNames: string[] }
  | { type: "adopt"; settings: AnswersSettings }
  | { type: "flag"; settings: AnswersSettings }
  | { type: "keepMine" }
  | { type: "start"; defaultNames: string[] }
  | { type: "starters"; questions: Question[] }
  | { type: "drafting"; by: string }
  | { type: "drafted"; questions: Question[]; competitors: string[] }
  | { type: "draftFailed"; why: string; starters: Question[] }
  | { type: "skip"; starters: Question[] }
  | { type: "questions"; questions: Question[] }
  | { type: "competitors"; competitors: string[] }
  | { type: "names"; names: string[] }
  | { type: "select"; selected: string[] }
  | { type: "saved"; settings: AnswersSettings | null; selected?: string[] | null };

const listsOf = (settings: AnswersSettings, defaultNames: string[]) => ({
  questions: settings.questions.map((q) => ({ ...q })),
  competitors: [...settings.competitors],
  names: settings.names.length > 0 ? [...settings.names] : [...defaultNames],
});

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case "load": {
      const lists = listsOf(action.settings, action.defaultNames);
      return { ...state, seeded: true, version: action.settings.version, ...lists, saved: { ...lists, selected: state.saved.selected }, theirs: null, touched: false, source: "saved", generated: [] };
    }
    case "adopt":
      return { ...state, version: action.settings.version, saved: { ...listsOf(action.settings, state.names), selected: state.saved.selected } };
    case "flag":
      return state.theirs && state.theirs.version >= action.settings.version ? state : { ...state, theirs: action.settings };
    case "keepMine":
      // Saving next replaces the other version, which becomes what changes are measured against.
      return state.theirs ? { ...state, version: state.theirs.version, saved: { ...listsOf(state.theirs, state.names), selected: state.saved.selected }, theirs: null } : state;
    case "start":
      return { ...state, seeded: true, names: state.names.length > 0 ? state.names : [...action.defaultNames] };
    case "starters":
      return { ...state, questions: action.questions, source: "starters", generated: [...state.generated, ...action.questions] };
    case "drafting":
      return { ...state, source: "drafting", by: action.by, why: "" };
    case "drafted":
      return {
        ...state,
        questions: mergeDraftedQuestions(state.questions, state.generated, action.questions),
        competitors: state.competitors.length === 0 ? action.competitors : state.competitors,
        source: "drafted",
        generated: action.questions,
      };
    case "draftFailed": {
      const starters = state.questions.length === 0;
      return {
        ...state,
        questions: starters ? action.starters : state.questions,
        generated: starters ? action.starters : state.generated,
        source: "failed",
        why: action.why,
      };
    }
    case "skip": {
      const starters = state.questions.length === 0;
      return {
        ...state,
        skipped: true,
        questions: starters ? action.starters : state.questions,
        generated: starters ? action.starters : state.generated,
        source: starters ? "starters" : state.source === "drafting" ? "none" : state.source,
      };
    }
    case "questions":
      return { ...state, questions: action.questions, touched: true };
    case "competitors":
      return { ...state, competitors: action.competitors, touched: true };
    case "names":
      return { ...state, names: action.names, touched: true };
    case "select":
      return { ...state, selected: action.selected };
    case "saved": {
      const lists = action.settings ? listsOf(action.settings, state.names) : { questions: state.questions, competitors: state.competitors, names: state.names };
      const selected = action.selected === undefined ? state.saved.selected : action.selected;
      return { ...state, version: action.settings?.version ?? state.version, ...lists, saved: { ...lists, selected }, theirs: null, touched: false, source: "saved" };
    }
  }
}

const sameTexts = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function settingsDirty(state: EditorState): boolean {
  const { saved } = state;
  return (
    !sameTexts(
      state.questions.map((q) => `${q.id}\n${q.text}`),
      saved.questions.map((q) => `${q.id}\n${q.text}`),
    ) ||
    !sameTexts(state.competitors, saved.competitors) ||
    !sameTexts(state.names, saved.names)
  );
}

// The assistants to ask compare as sets: the order they are shown in isn't a choice.
export function pickDirty(effective: readonly string[], savedEffective: readonly string[]): boolean {
  const a = new Set(effective);
  const b = new Set(savedEffective);
  return a.size !== b.size || [...a].some((id) => !b.has(id));
}

// What the form does with the server's settings as they stand now.
// An open row edit counts as touched: applying newer settings would lose it.
export function editorSync(state: EditorState, server: AnswersSettings | undefined, load: { failed: boolean; draft: boolean }, editing = false): SettingsSync {
  return settingsSync({ seeded: state.seeded, touched: state.touched || editing, version: state.version, questions: state.questions, competitors: state.competitors, names: state.names }, server, load);
}
