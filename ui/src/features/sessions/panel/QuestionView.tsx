// A question form of an agent: one input per question by its type, "Decide
// for me" on each, and the send rules; once answered, the answers read-only
// with where they went.
import { t as translate } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { useState } from "react";
import { commandErrorText } from "../../../app/helpers";
import { Button, Checkbox, Input, Notice, Segmented, Textarea, cn } from "../../../kit";
import { SessionCommands } from "../commands";
import {
  answersToSend,
  canSend,
  decideTheRest,
  isDecided,
  normalizeColour,
  scaleBounds,
  type Answer,
  type Answers,
  type Question,
  type QuestionForm,
} from "./rules";
import { encodeViewPath } from "./view-url";

const TEXT_LIMIT = 2000;

export interface QuestionViewProps {
  sessionId: string;
  viewId: string;
  viewBase: string;
  form: QuestionForm;
  recorded: Record<string, unknown> | null;
  delivery: string | null;
  agentName: string;
  draft: Answers;
  onDraft: (answers: Answers) => void;
}

export function QuestionView({ sessionId, viewId, viewBase, form, recorded, delivery, agentName, draft, onDraft }: QuestionViewProps) {
  const { t } = useLingui();
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const send = async (answers: Answers) => {
    setSending(true);
    setError(null);
    try {
      await SessionCommands.answer(sessionId, viewId, answersToSend(form, answers));
    } catch (failure) {
      setError(commandErrorText(failure));
    } finally {
      setSending(false);
    }
  };

  if (recorded) {
    return (
      <div className="flex flex-col gap-3 p-4" data-question-view={viewId}>
        <FormHeading form={form} />
        <div data-delivery={delivery === "held" ? "held" : "sent"}>
          {delivery === "held" ? (
            <Notice tone="warn" title={t`Held for ${agentName}`}>
              {t`${agentName} isn’t running. Your answers will be typed in as its next message when it runs again.`}
            </Notice>
          ) : (
            <Notice tone="ok" title={t`Sent to ${agentName}`} />
          )}
        </div>
        <dl className="flex flex-col gap-2">
          {form.questions.map((question) => (
            <div key={question.id}>
              <dt className="text-sm font-medium">{question.label}</dt>
              <dd className="text-sm text-muted" data-answer-summary={question.id}>
                {answerSummary(question, recorded[question.id], agentName)}
              </dd>
            </div>
          ))}
        </dl>
      </div>
    );
  }

  const set = (id: string, answer: Answer | undefined) => {
    const next = { ...draft };
    if (answer === undefined) delete next[id];
    else next[id] = answer;
    onDraft(next);
  };
  const ready = canSend(form, draft);
  return (
    <form
      className="flex flex-col gap-4 p-4"
      data-question-view={viewId}
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) void send(draft);
      }}
    >
      <FormHeading form={form} />
      {form.questions.map((question) => {
        const answer = draft[question.id];
        const decided = isDecided(answer);
        return (
          <fieldset key={question.id} className="flex flex-col gap-2" data-question={question.id}>
            <legend className="text-sm font-medium">
              {question.label}
              {question.optional && <span className="ml-1.5 text-xs text-faint">{t`optional`}</span>}
            </legend>
            {question.hint && <p className="text-xs text-muted">{question.hint}</p>}
            {!decided && <QuestionInput question={question} answer={answer} baseUrl={viewBase} onChange={(value) => set(question.id, value)} />}
            <Checkbox checked={decided} label={t`Decide for me`} onCheckedChange={(on) => set(question.id, on === true ? { decide: true } : undefined)} />
          </fieldset>
        );
      })}
      {error && <Notice tone="bad" title={error} />}
      <div className="flex flex-wrap gap-2">
        <Button htmlType="submit" disabled={!ready || sending} loading={sending} data-send-answers>
          {t`Send to ${agentName}`}
        </Button>
        <Button type="outlined" disabled={sending} onClick={() => void send(decideTheRest(form, draft))}>
          {t`Let ${agentName} decide the rest`}
        </Button>
      </div>
    </form>
  );
}

function FormHeading({ form }: { form: QuestionForm }) {
  return (
    <div className="flex flex-col gap-1">
      <h3 className="text-[15px] font-semibold">{form.title}</h3>
      {form.intro && <p className="text-sm whitespace-pre-line text-muted">{form.intro}</p>}
    </div>
  );
}

function QuestionInput({ question, answer, baseUrl, onChange }: { question: Question; answer: Answer | undefined; baseUrl: string; onChange: (answer: Answer | undefined) => void }) {
  const { t } = useLingui();
  const options = question.options ?? [];
  switch (question.type) {
    case "choice":
      return (
        <div role="radiogroup" className="flex flex-col gap-1.5">
          {options.map((option) => (
            <label key={option.value} className="flex items-center gap-2 text-sm">
              <input type="radio" name={question.id} checked={answer === option.value} onChange={() => onChange(option.value)} />
              {option.label}
            </label>
          ))}
        </div>
      );
    case "segmented":
      return <Segmented options={options.map((o) => ({ value: o.value, label: o.label }))} value={typeof answer === "string" ? answer : undefined} onChange={onChange} />;
    case "multi": {
      const chosen = Array.isArray(answer) ? answer : [];
      return (
        <div className="flex flex-wrap gap-1.5">
          {options.map((option) => {
            const on = chosen.includes(option.value);
            return (
              <Button
                key={option.value}
                size="small"
                type={on ? "default" : "outlined"}
                aria-pressed={on}
                onClick={() => onChange(on ? chosen.filter((v) => v !== option.value) : [...chosen, option.value])}
              >
                {option.label}
              </Button>
            );
          })}
        </div>
      );
    }
    case "scale": {
      const { min, max, middle } = scaleBounds(question);
      const value = typeof answer === "number" ? answer : null;
      return (
        <div className="flex items-center gap-2 text-sm">
          {question.minLabel && <span className="text-xs text-muted">{question.minLabel}</span>}
          <input
            type="range"
            min={min}
            max={max}
            step={1}
            value={value ?? middle}
            aria-label={question.label}
            onPointerDown={() => value === null && onChange(middle)}
            onKeyDown={() => value === null && onChange(middle)}
            onChange={(event) => onChange(Number(event.target.value))}
          />
          {question.maxLabel && <span className="text-xs text-muted">{question.maxLabel}</span>}
          <span className="font-mono text-xs" data-scale-value>
            {value === null ? t`Not set` : String(value)}
          </span>
        </div>
      );
    }
    case "color": {
      const typed = typeof answer === "string" ? answer : "";
      const chosen = normalizeColour(typed);
      return (
        <div className="flex flex-wrap items-center gap-2">
          {options.map((option) => (
            <button
              key={option.value}
              type="button"
              title={option.label}
              aria-label={option.label}
              aria-pressed={chosen === normalizeColour(option.value)}
              className={cn("h-7 w-7 rounded-md border border-border", chosen === normalizeColour(option.value) && "ring-2 ring-accent")}
              style={{ background: option.value }}
              onClick={() => onChange(normalizeColour(option.value) ?? option.value)}
            />
          ))}
          <Input size="small" fullWidth={false} maxLength={7} placeholder="#F2C94C" aria-label={t`Custom colour`} value={typed} onChange={(event) => onChange(event.target.value === "" ? undefined : event.target.value)} />
        </div>
      );
    }
    case "image":
      return (
        <div className="grid grid-cols-3 gap-2">
          {options.map((option) => (
            <button
              key={option.value}
              type="button"
              aria-pressed={answer === option.value}
              className={cn("flex flex-col gap-1 rounded-md border border-border p-1 text-xs", answer === option.value && "ring-2 ring-accent")}
              onClick={() => onChange(option.value)}
            >
              {option.src && <img src={baseUrl + encodeViewPath(option.src)} alt="" className="aspect-square w-full rounded object-cover" />}
              {option.label}
            </button>
          ))}
        </div>
      );
    default:
      return (
        <Textarea
          rows={3}
          maxLength={TEXT_LIMIT}
          placeholder={question.placeholder}
          aria-label={question.label}
          value={typeof answer === "string" ? answer : ""}
          onChange={(event) => onChange(event.target.value === "" ? undefined : event.target.value)}
        />
      );
  }
}

// How a recorded answer reads once sent: options by their labels, a scale as
// "n of max" with the end's label, a decided question as the agent's.
export function answerSummary(question: Question, entry: unknown, agentName: string): string {
  if (entry === undefined || entry === null || typeof entry !== "object") return "—";
  if ((entry as { decide?: unknown }).decide === true) return translate`${agentName} decides`;
  const value = (entry as { value?: unknown }).value;
  const label = (v: unknown) => question.options?.find((o) => o.value === v)?.label ?? String(v);
  if (Array.isArray(value)) return value.map(label).join(", ");
  if (question.type === "scale" && typeof value === "number") {
    const { min, max } = scaleBounds(question);
    const end = value === min ? question.minLabel : value === max ? question.maxLabel : undefined;
    const of = translate`${value} of ${max}`;
    return end ? `${of} · ${end}` : of;
  }
  return label(value);
}
