// The buyer questions list: one row edited at a time (Enter keeps it, Escape
// drops it), reworded questions get a new id, and problems show under the
// field they belong to.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Skeleton } from "../../../kit";
import { MAX_QUESTIONS, QUESTION_FIELD_MAX, editQuestion, questionProblemText, type Question } from "../answers-settings";

export interface RowEdit {
  id: string | null;
  text: string;
  error: string;
}

export interface QuestionsEditorProps {
  questions: Question[];
  drafting: string | null;
  edit: RowEdit | null;
  onEdit: (edit: RowEdit | null) => void;
  onChange: (questions: Question[]) => void;
  onSkipDrafting?: () => void;
  // A short note beside a question, such as when it is first asked.
  note?: (question: Question) => string | null;
}

// Applies an open row edit; answers the new list, or the edit with its problem.
export function commitQuestionEdit(questions: Question[], edit: RowEdit): { questions: Question[] } | { edit: RowEdit } {
  const result = editQuestion(questions, { id: edit.id, text: edit.text });
  return result.problem ? { edit: { ...edit, error: questionProblemText(result.problem) } } : { questions: result.questions };
}

export function QuestionsEditor({ questions, drafting, edit, onEdit, onChange, onSkipDrafting, note }: QuestionsEditorProps) {
  const { t } = useLingui();
  const count = questions.length;
  const max = MAX_QUESTIONS;
  const commit = () => {
    if (!edit) return;
    const result = commitQuestionEdit(questions, edit);
    if ("edit" in result) onEdit(result.edit);
    else {
      onChange(result.questions);
      onEdit(null);
    }
  };
  const field = (
    <Input
      autoFocus
      value={edit?.text ?? ""}
      maxLength={QUESTION_FIELD_MAX}
      placeholder={t`A question your buyers would ask`}
      aria-label={t`Buyer question`}
      error={edit?.error || undefined}
      onChange={(event) => onEdit({ ...edit!, text: event.target.value, error: "" })}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          commit();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          onEdit(null);
        }
      }}
      onBlur={commit}
    />
  );
  return (
    <div className="flex flex-col gap-2" data-questions-editor="">
      <div className="text-[13px] font-medium">
        <Trans>Buyer questions</Trans> <span className="text-faint">{t`· ${count} of ${max}`}</span>
      </div>
      {drafting !== null ? (
        <div className="flex flex-col gap-2" data-drafting="">
          <div className="flex items-center justify-between gap-2 text-[13px] text-muted">
            <span>{t`Drafting questions from your brand context… · with ${drafting}`}</span>
            {onSkipDrafting && (
              <Button size="small" type="text" onClick={onSkipDrafting}>
                <Trans>Skip, write them myself</Trans>
              </Button>
            )}
          </div>
          <Skeleton className="h-8" />
          <Skeleton className="h-8" />
          <Skeleton className="h-8" />
        </div>
      ) : (
        <ol className="m-0 flex list-none flex-col gap-1.5 p-0">
          {questions.map((question) =>
            edit?.id === question.id ? (
              <li key={question.id}>{field}</li>
            ) : (
              <li key={question.id} className="flex items-center gap-2 rounded-md border border-border px-3 py-1.5 text-[13px]" data-question={question.id}>
                <span className="min-w-0 flex-1">{question.text}</span>
                {note?.(question) && (
                  <span className="shrink-0 text-xs text-faint" data-question-note="">
                    {note(question)}
                  </span>
                )}
                <Button size="small" type="text" onClick={() => onEdit({ id: question.id, text: question.text, error: "" })}>
                  <Trans>Reword</Trans>
                </Button>
                <Button size="small" type="text" onClick={() => onChange(questions.filter((q) => q.id !== question.id))}>
                  <Trans>Remove</Trans>
                </Button>
              </li>
            ),
          )}
          {edit?.id === null && <li>{field}</li>}
        </ol>
      )}
      {drafting === null && edit?.id !== null && (
        <div className="flex items-center gap-2">
          <Button size="small" type="outlined" disabled={count >= max} onClick={() => onEdit({ id: null, text: "", error: "" })}>
            <Trans>Add a question</Trans>
          </Button>
          {/* The label above already counts them; only the limit is said here. */}
          {count >= max && <span className="text-xs text-faint">{t`Up to ${max} questions.`}</span>}
        </div>
      )}
    </div>
  );
}
