// A list of names as chips: competitors to look for, or the names counted as
// the product. The input adds on Enter or a comma and closes on Escape or
// when left empty; suggestions from the latest check add with one press.
import { Trans, useLingui } from "@lingui/react/macro";
import { X } from "lucide-react";
import { useState } from "react";
import { Button, Input } from "../../../kit";
import { MAX_SUGGESTIONS, NAME_FIELD_MAX, addName, nameProblemText } from "../answers-settings";

export interface NamesEditorProps {
  label: string;
  items: string[];
  max: number;
  addLabel: string;
  hint?: string;
  suggestions?: { name: string; count: number }[];
  onChange: (items: string[]) => void;
}

export function NamesEditor({ label, items, max, addLabel, hint, suggestions = [], onChange }: NamesEditorProps) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const count = items.length;
  const add = (value: string) => {
    const result = addName(items, value);
    if (result.problem) {
      setError(nameProblemText(result.problem) ?? "");
      return;
    }
    setError("");
    setText("");
    if (result.changed) onChange(result.items);
    if (!result.changed || result.items.length >= max) setOpen(false);
  };
  const offered = suggestions.filter((s) => !items.some((item) => item.toLowerCase() === s.name.toLowerCase())).slice(0, MAX_SUGGESTIONS);
  return (
    <div className="flex flex-col gap-2" data-names-editor={label}>
      <div className="text-[13px] font-medium">
        {label} <span className="text-faint">{t`· ${count} of ${max}`}</span>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        {items.map((item) => (
          <span key={item} className="inline-flex items-center gap-1 rounded-full bg-sunk px-2.5 py-0.5 text-[13px]">
            {item}
            <button type="button" aria-label={t`Remove ${item}`} className="text-faint hover:text-text" onClick={() => onChange(items.filter((x) => x !== item))}>
              <X size={12} aria-hidden />
            </button>
          </span>
        ))}
        {open ? (
          <Input
            autoFocus
            size="small"
            value={text}
            maxLength={NAME_FIELD_MAX}
            aria-label={label}
            error={error || undefined}
            onChange={(event) => {
              setText(event.target.value);
              setError("");
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === ",") {
                event.preventDefault();
                add(text);
              } else if (event.key === "Escape") {
                event.preventDefault();
                event.stopPropagation();
                setOpen(false);
                setText("");
                setError("");
              }
            }}
            onBlur={() => {
              if (text.trim() === "") setOpen(false);
            }}
          />
        ) : (
          count < max && (
            <Button size="small" type="text" onClick={() => setOpen(true)}>
              {addLabel}
            </Button>
          )
        )}
      </div>
      {hint && <p className="m-0 text-xs text-faint">{hint}</p>}
      {offered.length > 0 && count < max && (
        <div className="flex flex-wrap items-center gap-1.5 text-xs text-faint">
          <Trans>Named in the latest check’s answers:</Trans>
          {offered.map((s) => (
            <Button key={s.name} size="small" type="outlined" aria-label={t`Add ${s.name}`} onClick={() => add(s.name)}>
              {s.name} · {s.count}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}
