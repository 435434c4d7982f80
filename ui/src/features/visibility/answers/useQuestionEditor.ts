// The question editor as the setup sheets use it: it follows the saved
// settings, and where drafting is allowed it starts from a draft of the
// brand context by the first usable assistant (or the starter questions
// when none can draft), with retry and skip. Answers the state, its
// dispatcher, the open row edit and `flush`, which a save calls first.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { AssistantChoice } from "../../../api/visibility";
import { chosenAssistants, draftingOffer, keptAssistants, starterQuestions, type AnswersSettings, type Question } from "../answers-settings";
import { defaultNames } from "../highlight";
import { Drafter, type DraftBrand } from "./drafting";
import { editorReducer, editorSync, emptyEditor, type EditorState } from "./question-editor";
import { commitQuestionEdit, type RowEdit } from "./QuestionsEditor";

export interface QuestionEditorInput {
  projectId: string;
  brand: DraftBrand;
  website: string;
  settings: { status: "loading" | "ready" | "error"; settings: AnswersSettings | undefined };
  choices: readonly AssistantChoice[] | undefined;
  savedAssistants: readonly string[];
  allowDrafting: boolean;
}

const usableOf = (choices: readonly AssistantChoice[]) => choices.filter((c) => c.available && c.credential !== "");

export function useQuestionEditor(input: QuestionEditorInput) {
  const [state, dispatch] = useReducer(editorReducer, undefined, emptyEditor);
  const [edit, setEdit] = useState<RowEdit | null>(null);
  const drafter = useMemo(() => new Drafter(), []);
  const latest = useRef(input);
  latest.current = input;

  const choices = useMemo(() => input.choices ?? [], [input.choices]);
  const usable = usableOf(choices);
  const savedChosen = chosenAssistants(input.savedAssistants, choices);
  const defaultSelection = savedChosen.length > 0 ? savedChosen : usable.map((c) => c.id);
  const asking = keptAssistants(state.selected ?? defaultSelection, input.savedAssistants, choices);
  const askingNow = asking.filter((id) => usable.some((c) => c.id === id));
  const draftBy = usable.find((c) => c.id === askingNow[0]) ?? usable[0];

  const starters = () => starterQuestions(latest.current.brand.audience ?? "");

  const draft = async (assistant: AssistantChoice | undefined = draftBy) => {
    if (!assistant) return;
    dispatch({ type: "drafting", by: assistant.name });
    const outcome = await drafter.draft(latest.current.projectId, latest.current.brand, assistant);
    if (outcome.kind === "drafted") dispatch({ type: "drafted", questions: outcome.questions, competitors: outcome.competitors });
    else if (outcome.kind === "failed") dispatch({ type: "draftFailed", why: outcome.why, starters: starters() });
  };

  const skip = () => {
    drafter.cancel();
    dispatch({ type: "skip", starters: starters() });
  };

  // Follow the saved settings; a fresh form starts from a draft where allowed.
  useEffect(() => {
    const { settings, status } = latest.current.settings;
    const names = defaultNames(latest.current.brand.name, latest.current.website);
    const action = editorSync(state, settings, { failed: status === "error", draft: latest.current.allowDrafting }, edit !== null);
    if ((action === "seed" || action === "apply") && settings) dispatch({ type: "load", settings, defaultNames: names });
    else if (action === "adopt" && settings) dispatch({ type: "adopt", settings });
    else if (action === "flag" && settings) dispatch({ type: "flag", settings });
    else if (action === "start") {
      if (!latest.current.allowDrafting) dispatch({ type: "start", defaultNames: names });
      else if (choices.some((c) => c.credential !== "")) {
        dispatch({ type: "start", defaultNames: names });
        if (draftBy) void draft(draftBy);
        else dispatch({ type: "starters", questions: starters() });
      }
    }
    // Runs when the saved settings or what drafting needs change, not on edits.
  }, [input.settings.settings, input.settings.status, choices]);

  // Starters shown: an assistant that can draft them starts at once on an
  // untouched form, and is offered ("Draft from brand context") on an edited one.
  const offer = input.allowDrafting ? draftingOffer(state.source === "starters", draftBy !== undefined, state.touched || state.skipped) : "none";
  useEffect(() => {
    if (offer === "draft") void draft();
  }, [offer]);

  // Applies an open row edit before a save; answers the questions, or none when the edit has a problem.
  const flush = (): Question[] | null => {
    if (!edit) return state.questions;
    const result = commitQuestionEdit(state.questions, edit);
    if ("edit" in result) {
      setEdit(result.edit);
      return null;
    }
    dispatch({ type: "questions", questions: result.questions });
    setEdit(null);
    return result.questions;
  };

  const anyCredential = choices.some((c) => c.credential !== "");
  return { state: state as EditorState, dispatch, edit, setEdit, draft, skip, flush, offer, draftBy, usable, anyCredential, asking, askingNow };
}
