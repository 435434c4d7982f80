// The labels of one post: pills with their remove buttons, the input that
// checks a new label before it goes anywhere, and the project's labels as
// suggestions. The caller decides where an added or removed label goes.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { X } from "lucide-react";
import { Button, Input, Notice } from "../../../kit";
import { checkLabel, LABEL_MAX_LENGTH, LABEL_MOST, suggestLabels, type LabelProblem } from "./labels";

export function useLabelProblemText() {
  const { t } = useLingui();
  return (problem: LabelProblem): string => {
    const max = LABEL_MAX_LENGTH;
    const most = LABEL_MOST;
    switch (problem) {
      case "spaces":
        return t`A label can’t have spaces. Join the words with - or _, such as launch-week.`;
      case "form":
        return t`Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news.`;
      case "too_long":
        return t`Use at most ${max} characters in a label.`;
      case "present":
        return t`This post already has that label.`;
      case "limit":
        return t`A post can have at most ${most} labels. Remove one before adding another.`;
      default:
        return "";
    }
  };
}

export function LabelsEditor({
  labels,
  project = [],
  editable,
  busy = false,
  error = "",
  note,
  onAdd,
  onRemove,
}: {
  labels: readonly string[];
  project?: readonly { label: string }[];
  editable: boolean;
  busy?: boolean;
  error?: string;
  note?: string;
  onAdd: (label: string) => boolean | Promise<boolean>;
  onRemove: (label: string) => boolean | Promise<boolean>;
}) {
  const { t } = useLingui();
  const problemText = useLabelProblemText();
  const [typed, setTyped] = useState("");
  const [problem, setProblem] = useState("");
  const focusInput = () => document.getElementById("content-label-input")?.focus();
  const full = labels.length >= LABEL_MOST;
  const count = labels.length;
  const most = LABEL_MOST;

  const add = async (text: string, fromInput: boolean) => {
    const check = checkLabel(text, labels);
    if (!check.ok) {
      setProblem(problemText(check.problem));
      return;
    }
    setProblem("");
    const answer = await onAdd(check.label);
    if (answer !== false && fromInput) setTyped((held) => (held === text ? "" : held));
    if (document.activeElement === document.body) focusInput();
  };
  const suggestions = editable && !full ? suggestLabels(project, typed, labels) : [];
  const shownError = problem || error || (full && editable ? problemText("limit") : "");

  return (
    <section className="flex flex-col gap-2" id="content-labels" aria-labelledby="content-labels-heading">
      <h3 id="content-labels-heading" className="m-0 flex items-center gap-2 text-sm font-semibold">
        <Trans>Labels</Trans>
        {count > 0 && <span className="font-normal text-muted" aria-label={t`${count} of ${most} labels`}>{`${count}/${most}`}</span>}
      </h3>
      {count === 0 ? (
        <p className="m-0 text-sm text-muted">
          <Trans>No labels yet.</Trans>
        </p>
      ) : (
        <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0">
          {labels.map((label) => (
            <li key={label} className="flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-xs">
              {label}
              {editable && (
                <button type="button" aria-label={t`Remove label ${label}`} disabled={busy} className="flex text-muted hover:text-fg" onClick={() => void onRemove(label)}>
                  <X size={12} aria-hidden />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {editable && (
        <div className="flex items-end gap-2">
          <Input
            id="content-label-input"
            label={full ? t`Remove a label to add another` : t`Add a label`}
            placeholder="series:ai-news"
            value={typed}
            maxLength={128}
            disabled={full}
            readOnly={busy}
            autoCapitalize="off"
            autoCorrect="off"
            spellCheck={false}
            onChange={(event) => {
              setTyped(event.target.value);
              setProblem("");
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                event.preventDefault();
                void add(typed, true);
              }
            }}
          />
          <Button type="outlined" disabled={busy || full || typed.trim() === ""} onClick={() => void add(typed, true)}>
            <Trans>Add</Trans>
          </Button>
        </div>
      )}
      {suggestions.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 text-sm">
          <span className="text-muted">
            <Trans>Used in this project:</Trans>
          </span>
          <div role="group" aria-label={t`Suggested labels`} className="flex flex-wrap gap-1.5">
            {suggestions.map((label) => (
              <Button key={label} size="small" type="outlined" disabled={busy} onClick={() => void add(label, false)}>
                {label}
              </Button>
            ))}
          </div>
        </div>
      )}
      {shownError &&
        (editable ? (
          <p className="m-0 text-sm text-bad" role="alert">
            {shownError}
          </p>
        ) : (
          <Notice tone="bad">{shownError}</Notice>
        ))}
      <p className="m-0 text-xs text-muted">{note ?? t`Only for finding and grouping posts here. Labels are never sent to a channel.`}</p>
    </section>
  );
}
