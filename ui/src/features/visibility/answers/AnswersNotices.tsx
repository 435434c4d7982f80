// The AI answers section's notices: why the weekly check isn't giving fresh
// answers, and which assistants weren't counted in the newest check, each
// with the action that helps.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import type { ReactNode } from "react";
import { Button, Notice } from "../../../kit";
import { agentName, reasonText } from "../../automations/run-texts";
import { clockText } from "../../automations/texts";
import type { AutomationRun } from "../../automations/records";
import { credentialLabel, limitedSentence, reasonFix, reasonSentence, type AssistantRow } from "../answers-breakdown";
import type { AnswersNotice } from "../answers-status";
import { dayText } from "./rate-chart";

export interface AnswersNoticeActions {
  askNow: () => void;
  openSession: (sessionId: string) => void;
  editAutomation: () => void;
  resume: () => void;
  setUp: () => void;
  retry: () => void;
  openProviders: () => void;
}

export interface AnswersNoticesProps {
  notices: readonly AnswersNotice[];
  run: AutomationRun | undefined;
  graceMinutes: number | null;
  // The day of the newest check that has answers, when there is one.
  rateFrom: string | null;
  // The newest check: its time, and its assistants as the by-assistant rows.
  newestAt: string | null;
  assistants: readonly AssistantRow[];
  desktop: boolean;
  // Why asking is blocked now, shown on every "Ask" button; none when it can ask.
  askBlocked: string | null;
  actions: AnswersNoticeActions;
}

const DEFAULT_GRACE = 720;

export function AnswersNotices(props: AnswersNoticesProps) {
  const { t } = useLingui();
  const { run, actions } = props;
  const rateFrom = props.rateFrom ? ` ${t`The rate below is from ${props.rateFrom}.`}` : "";
  const ask = (label: string) => (
    <span title={props.askBlocked ?? undefined} className="inline-flex">
      <Button size="small" type="outlined" disabled={props.askBlocked !== null} onClick={actions.askNow}>
        {label}
      </Button>
    </span>
  );
  const button = (label: string, onClick: () => void) => (
    <Button size="small" type="outlined" onClick={onClick}>
      {label}
    </Button>
  );
  const sessionButton = run?.sessionId ? button(t`Open session`, () => actions.openSession(run.sessionId!)) : null;
  const day = props.newestAt ? dayText(props.newestAt) : "";
  const answered = props.assistants.filter((row) => row.state === "asked").length;

  const one = (notice: AnswersNotice): ReactNode[] => {
    const at = run ? (run.scheduledFor ?? run.createdAt) : 0;
    const runDay = dayText(at);
    switch (notice) {
      case "browser":
        return [
          <Notice key={notice} tone="info" title={t`Checks run in the desktop app`}>
            <Trans>You can read answers and edit your questions here. Asking the assistants needs the pellora desktop app, where your AI provider keys are.</Trans>
          </Notice>,
        ];
      case "missed": {
        const start = clockText(at);
        const end = clockText(at + (props.graceMinutes ?? DEFAULT_GRACE) * 60_000);
        return [
          <Notice key={notice} tone="warn" title={t`This week’s check was missed`} action={ask(t`Ask now`)}>
            {t`pellora wasn’t open on ${runDay} between ${start} and ${end}.` + rateFrom}
          </Notice>,
        ];
      }
      case "failed": {
        const ended = run?.endedAt ?? run?.startedAt ?? at;
        const failedDay = dayText(ended);
        const time = clockText(ended);
        const reason = run ? reasonText(run) : "";
        const agent = run ? agentName(run) : "";
        return [
          <Notice key={notice} tone="bad" title={t`The last check failed`} action={<>{sessionButton}{ask(t`Ask again`)}</>}>
            {(reason ? t`${reason} on ${failedDay} at ${time}.` : t`${agent} stopped with an error on ${failedDay} at ${time}.`) + rateFrom}
          </Notice>,
        ];
      }
      case "no_result":
        return [
          <Notice key={notice} tone="warn" title={t`The last check didn’t save answers`} action={<>{sessionButton}{ask(t`Ask again`)}</>}>
            {t`The check on ${runDay} ended without saving. Open the session to see what happened.` + rateFrom}
          </Notice>,
        ];
      case "skipped": {
        const reason = run ? reasonText(run) : "";
        return [
          <Notice key={notice} tone="warn" title={t`This week’s check didn’t start`} action={<>{button(t`Edit in Automations`, actions.editAutomation)}{ask(t`Ask now`)}</>}>
            {(reason ? t`${reason} on ${runDay}. Choose another agent in Automations, or fix it and ask now.` : t`It was skipped on ${runDay}. Check its agent in Automations, then ask now.`) + rateFrom}
          </Notice>,
        ];
      }
      case "paused":
        return [
          <Notice key={notice} tone="info" title={t`AI answers is paused`} action={button(t`Resume`, actions.resume)}>
            {t`It was paused in Automations.` + rateFrom}
          </Notice>,
        ];
      case "deleted":
        return [
          <Notice key={notice} tone="warn" title={t`The weekly check was deleted`} action={button(t`Turn on again`, actions.setUp)}>
            <Trans>Its automation was deleted in Automations. Your questions and history are kept.</Trans>
          </Notice>,
        ];
      case "off":
        return [
          <Notice key={notice} tone="info" title={t`AI answers is off`} action={button(t`Turn on again`, actions.setUp)}>
            <Trans>Your questions and history are kept. Turn it on again to keep asking each week.</Trans>
          </Notice>,
        ];
      case "elsewhere":
        return [
          <Notice key={notice} tone="info" title={t`AI answers isn’t set up on this computer`} action={button(t`Set up here`, actions.setUp)}>
            <Trans>These answers come from checks run on another computer, which keeps its own schedule and assistants. Set it up here only if this computer should ask instead.</Trans>
          </Notice>,
        ];
      case "unreadable":
        return [
          <Notice key={notice} tone="warn" title={t`The weekly check’s automation couldn’t be read`} action={button(t`Retry`, actions.retry)}>
            <Trans>Automations couldn’t be read on this computer, so the check’s schedule and last run aren’t known. Your questions and answers are safe.</Trans>
          </Notice>,
        ];
      case "none_asked": {
        const refused = props.assistants.filter((row) => row.credential !== "" && reasonFix(row.reason) !== undefined).map((row) => credentialLabel(row.credential));
        const text = refused.length > 0 ? t`On ${day} every provider refused: ${refused.join(", ")}.` : t`On ${day} no assistant could be asked.`;
        return [
          <Notice key={notice} tone="bad" title={t`No assistant could be asked`} action={props.desktop ? button(t`Open AI providers`, actions.openProviders) : undefined}>
            {text + (props.rateFrom && props.rateFrom !== day ? rateFrom : "")}
          </Notice>,
        ];
      }
      case "not_asked":
        return props.assistants
          .filter((row) => row.state === "skipped")
          .map((row) => {
            const name = row.name;
            const fix = props.desktop ? reasonFix(row.reason) : undefined;
            const counted = plural(answered, { one: "The rate counts the # assistant that answered.", other: "The rate counts the # assistants that answered." });
            return (
              <Notice key={`${notice}-${row.id}`} tone="warn" title={t`${name} wasn’t asked`} action={fix ? button(fix === "sign_in" ? t`Sign in again` : t`Fix in AI providers`, actions.openProviders) : undefined}>
                {`${reasonSentence(row.reason, credentialLabel(row.credential || row.name), day, name)} ${counted}`}
              </Notice>
            );
          });
      case "limited":
        return props.assistants
          .filter((row) => row.state === "limited")
          .map((row) => {
            const name = row.name;
            return (
              <Notice key={`${notice}-${row.id}`} tone="info" title={t`${name} reached its usage limit`}>
                {limitedSentence(name, row.asked, day)}
              </Notice>
            );
          });
    }
  };

  if (props.notices.length === 0) return null;
  return <div className="flex flex-col gap-2" data-answers-notices="">{props.notices.flatMap(one)}</div>;
}
