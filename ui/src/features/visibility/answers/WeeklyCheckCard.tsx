// "Weekly check": the last run of the AI answers check, how many assistants
// it asked, and when the next one runs.
import { useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import type { ReactNode } from "react";
import { RunStatusBadge, TitledRowsCard, type RunStatus } from "../../../kit";
import type { AskProgress } from "../../../api/visibility";
import type { AutomationRun } from "../../automations/records";
import { outcomeText, reasonText } from "../../automations/run-texts";
import { listTime } from "../../../i18n/formats";
import type { AnswersStatus } from "../answers-status";
import { assistantName } from "../assistants";
import type { AssistantRow } from "../answers-breakdown";
import { dayText } from "./rate-chart";

export interface WeeklyCheckCardProps {
  status: AnswersStatus;
  desktop: boolean;
  run: AutomationRun | undefined;
  // The newest check's time, and whether every provider refused in it.
  newestAt: string | null;
  everyRefused: boolean;
  asking: AskProgress | null;
  assistants: readonly AssistantRow[];
  // Before the first check: the assistants that will be asked.
  toAsk: readonly string[];
  // The "Next" row, as the weekly audit card shows it.
  next: { value: ReactNode; detail?: ReactNode };
  onOpenSession: (sessionId: string) => void;
  onEditAutomation: () => void;
}

const OLDER: readonly AnswersStatus[] = ["missed", "failed", "no_result", "skipped"];

export function WeeklyCheckCard(props: WeeklyCheckCardProps) {
  const { t } = useLingui();
  const { run, status } = props;
  const at = (time: number | string | null | undefined) => (time === null || time === undefined ? "" : listTime(time, Date.now(), undefined, true));

  let last: { value: ReactNode; detail?: ReactNode };
  if (status === "running" && run) last = { value: t`Running now`, detail: t`started ${at(run.startedAt ?? run.createdAt)}` };
  else if (status === "missed" && run) last = { value: t`Missed ${dayText(run.scheduledFor ?? run.createdAt)}`, detail: t`pellora was closed` };
  else if (status === "failed" && run) last = { value: t`Failed ${at(run.endedAt ?? run.createdAt)}`, detail: reasonText(run) };
  else if (status === "no_result" && run) last = { value: at(run.startedAt ?? run.createdAt), detail: t`nothing saved` };
  else if (props.everyRefused && props.newestAt) last = { value: at(props.newestAt), detail: t`no assistant answered` };
  else if (run) last = { value: at(run.startedAt ?? run.createdAt), detail: outcomeText(run.outcome) };
  else if (props.newestAt) last = { value: at(props.newestAt) };
  else last = { value: t`Not asked yet` };

  let asked: { value: ReactNode; detail?: ReactNode };
  const askingNow = props.asking?.state === "running" ? props.asking : null;
  if (askingNow) {
    const done = askingNow.done;
    const total = askingNow.total;
    asked = { value: t`${done} of ${total} answers so far`, detail: plural(askingNow.assistants.length, { one: "# assistant", other: "# assistants" }) };
  } else if (props.newestAt) {
    const n = props.assistants.filter((row) => row.state === "asked").length;
    const m = props.assistants.length;
    const skipped = props.assistants.filter((row) => row.state === "skipped").map((row) => row.name);
    const limited = props.assistants.filter((row) => row.state === "limited").map((row) => row.name);
    let note: string | undefined;
    if (props.everyRefused) note = t`every provider refused`;
    else if (OLDER.includes(status)) note = t`on the last check`;
    else if (skipped.length > 0) note = t`${skipped.join(", ")} skipped`;
    else if (limited.length > 0) note = t`${limited.join(", ")} stopped at its limit`;
    asked = { value: t`${n} of ${m} assistants`, detail: note };
  } else if (props.toAsk.length > 0) {
    asked = { value: plural(props.toAsk.length, { one: "# assistant to ask", other: "# assistants to ask" }), detail: props.toAsk.map(assistantName).join(", ") };
  } else asked = { value: "–" };

  const badgeStatus: RunStatus = props.everyRefused && status === "done" ? "failed" : (status as RunStatus);
  const sessionId = run?.sessionId ?? null;
  return (
    <TitledRowsCard
      title={t`Weekly check`}
      badge={props.desktop ? <RunStatusBadge status={badgeStatus} /> : undefined}
      rows={[
        { key: "last", title: t`Last`, ...last },
        { key: "asked", title: t`Asked`, ...asked },
        { key: "next", title: t`Next`, ...props.next },
      ]}
      footer={
        <div className="flex gap-3 text-[13px]">
          {sessionId && (
            <button type="button" className="text-accent underline" onClick={() => props.onOpenSession(sessionId)}>
              {status === "running" ? t`Open session` : t`Last session`}
            </button>
          )}
          <button type="button" className="text-accent underline" onClick={props.onEditAutomation}>
            {t`Edit in Automations`}
          </button>
        </div>
      }
    />
  );
}
