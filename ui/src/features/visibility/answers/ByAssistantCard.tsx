// "By assistant": how often each asked assistant named the product in the
// newest check, why the others weren't counted, and while a check runs, how
// far each assistant got.
import { Trans, useLingui } from "@lingui/react/macro";
import type { ReactNode } from "react";
import { Button, Skeleton } from "../../../kit";
import type { AskProgress } from "../../../api/visibility";
import { modeLabel, reasonFix, reasonLabel, type AssistantRow } from "../answers-breakdown";
import { assistantName, inAssistantOrder } from "../assistants";
import { AssistantLogo } from "./AssistantLogo";
import { dayText } from "./rate-chart";

export interface ByAssistantCardProps {
  rows: AssistantRow[];
  // The newest check's time, "Asking now" while a check runs, or none before the first.
  time: string | null;
  // A running ask of this project, with the assistants it asks.
  asking: AskProgress | null;
  // Before the first check: the assistants that will be asked, with their mode.
  toAsk: { id: string; mode: "web" | "knowledge" }[];
  desktop: boolean;
  loading: boolean;
  failed: boolean;
  onRetry: () => void;
  onFix: (kind: "fix" | "sign_in") => void;
}

function Bar({ part, whole, label }: { part: number; whole: number; label: string }) {
  const width = whole > 0 ? Math.round((100 * part) / whole) : 0;
  return (
    <div className="h-1.5 w-full rounded-full bg-sunk" role="img" aria-label={label}>
      <div className="h-1.5 rounded-full bg-accent" style={{ width: `${width}%` }} />
    </div>
  );
}

function Row({ id, name, mode, value, hint, bar }: { id: string; name: string; mode: ReactNode; value: ReactNode; hint?: string; bar?: ReactNode }) {
  return (
    <li className="flex flex-col gap-1 py-2" data-assistant-row={id}>
      <div className="flex items-center gap-2">
        <AssistantLogo id={id} />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="text-[13px] font-medium">{name}</span>
          <span className="text-xs text-faint">{mode}</span>
        </div>
        <span className="text-[13px]" title={hint}>
          {value}
        </span>
      </div>
      {bar}
    </li>
  );
}

export function ByAssistantCard(props: ByAssistantCardProps) {
  const { t } = useLingui();
  const { asking } = props;
  const running = asking?.state === "running";
  let body: ReactNode;
  if (props.loading) {
    body = (
      <div className="flex flex-col gap-2 py-2">
        <Skeleton className="h-8" />
        <Skeleton className="h-8" />
        <Skeleton className="h-8" />
      </div>
    );
  } else if (props.failed) {
    body = (
      <div className="flex items-center gap-2 py-3 text-[13px] text-muted">
        <Trans>Couldn’t load answers.</Trans>
        <Button size="small" type="outlined" onClick={props.onRetry}>
          <Trans>Retry</Trans>
        </Button>
      </div>
    );
  } else if (running && asking.assistants.length > 0) {
    const modes = new Map(props.rows.map((row) => [row.id, row.mode] as const));
    for (const planned of props.toAsk) modes.set(planned.id, planned.mode);
    body = (
      <ul className="m-0 list-none p-0">
        {inAssistantOrder(asking.assistants, (a) => a.id).map((a) => {
          const mode = modes.get(a.id);
          const done = a.done;
          const total = a.total;
          return (
            <Row key={a.id} id={a.id} name={assistantName(a.id)} mode={mode ? modeLabel(mode) : ""} value={total > 0 ? t`${done} of ${total} asked` : "–"} bar={<Bar part={done} whole={total} label={t`${done} of ${total} asked`} />} />
          );
        })}
      </ul>
    );
  } else if (props.rows.length === 0) {
    body = (
      <ul className="m-0 list-none p-0">
        {props.toAsk.map((a) => (
          <Row key={a.id} id={a.id} name={assistantName(a.id)} mode={modeLabel(a.mode)} value="–" />
        ))}
      </ul>
    );
  } else {
    const asked = props.rows.filter((row) => row.state === "asked");
    const others = props.rows.filter((row) => row.state !== "asked");
    body = (
      <ul className="m-0 list-none p-0">
        {asked.map((row) => {
          const n = row.mentioned;
          const total = row.answered;
          const name = row.name;
          const progress = running ? asking.assistants.find((a) => a.id === row.id) : undefined;
          const before = row.before;
          let hint: string | undefined;
          if (before) {
            const m = before.mentioned;
            const a = before.answered;
            const on = dayText(before.at);
            hint = t`${m} of ${a} on ${on}`;
          }
          const value = progress ? t`${progress.done} of ${progress.total} asked` : total > 0 ? t`${n} of ${total}` : "–";
          return <Row key={row.id} id={row.id} name={name} mode={modeLabel(row.mode)} value={value} hint={hint} bar={<Bar part={n} whole={total} label={t`${name}: ${n} of ${total} answers name it`} />} />;
        })}
        {others.map((row) => {
          const fix = props.desktop ? reasonFix(row.reason) : undefined;
          const askedCount = row.asked;
          const total = row.questions;
          const mode =
            row.state === "limited" ? (
              t`Usage limit after ${askedCount} of ${total}`
            ) : (
              <>
                {reasonLabel(row.reason)}
                {fix && (
                  <button type="button" className="ml-1.5 text-accent underline" onClick={() => props.onFix(fix)}>
                    {fix === "sign_in" ? t`Sign in` : t`Fix`}
                  </button>
                )}
              </>
            );
          return <Row key={row.id} id={row.id} name={row.name} mode={mode} value={row.state === "limited" ? t`Not counted` : t`Not asked`} />;
        })}
      </ul>
    );
  }
  return (
    <section className="flex min-w-0 flex-col rounded-xl border border-border bg-surface px-4 py-3 shadow-xs" data-by-assistant="">
      <header className="flex items-baseline justify-between gap-2">
        <h3 className="text-[13px] font-semibold">
          <Trans>By assistant</Trans>
        </h3>
        {props.time && <span className="text-xs text-faint">{props.time}</span>}
      </header>
      {body}
      <p className="m-0 mt-1 text-xs text-faint">{running ? t`Counting answers as they arrive.` : t`Asked through your providers, not the apps; the apps can answer differently.`}</p>
    </section>
  );
}
