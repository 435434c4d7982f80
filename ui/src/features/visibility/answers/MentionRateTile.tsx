// The "Mention rate" tile: the share of the newest counted answers that name
// the product, how it moved against a comparable earlier check, and the
// trend by check. Pressing it opens the mention-rate sheet.
import { useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { ChangeBadge, ScoreCard } from "../../../kit";
import { LineChart } from "../../../kit/charts/LineChart";
import type { AnswersStatus } from "../answers-status";
import { changeDirection, changeShortText, changeVerdict, mentionRate, trendPoints, type CheckSummaryItem } from "../trend";
import { dayText, rateChartPoints } from "./rate-chart";

export interface MentionRateTileProps {
  productName: string;
  // The saved checks, newest first; undefined while they load or when they failed.
  checks: readonly CheckSummaryItem[] | undefined;
  failed: boolean;
  status: AnswersStatus;
  // Missed weekly runs of the answers automation, as times.
  missed: readonly number[];
  running: boolean;
  progress: { done: number; total: number } | null;
  questionCount: number | null;
  assistantsToAsk: number | null;
  onRetry: () => void;
  onOpen: () => void;
}

const OLDER_RESULT: readonly AnswersStatus[] = ["missed", "failed", "no_result", "skipped"];

export function MentionRateTile(props: MentionRateTileProps) {
  const { t } = useLingui();
  const { checks, productName } = props;
  const label = t`Mention rate`;
  const caption = t`Answers that name ${productName}`;
  if (checks === undefined) {
    if (props.failed) {
      return <ScoreCard label={label} caption={caption} failure={{ message: t`Couldn’t load answers.`, onRetry: props.onRetry, footer: t`Your questions and history are safe.` }} />;
    }
    return <ScoreCard label={label} caption={caption} loading />;
  }
  const rated = checks.find((check) => mentionRate(check.summary).rate !== null);
  if (!rated) {
    const aside = props.running
      ? props.progress
        ? t`Asking now · ${props.progress.done} of ${props.progress.total}`
        : t`Asking now…`
      : checks.length > 0
        ? t`No assistant answered yet`
        : t`After the first check`;
    const questions = props.questionCount ?? 0;
    const footer =
      checks.length > 0
        ? t`Ask again when a provider can answer`
        : props.questionCount !== null && props.assistantsToAsk !== null
          ? plural(props.assistantsToAsk, { one: `${questions} × # assistant`, other: `${questions} × # assistants` })
          : t`Checked every week`;
    return <ScoreCard label={label} caption={caption} value="–" suffix="%" aside={<span className="text-[13px] text-muted">{aside}</span>} footer={footer} onClick={props.onOpen} />;
  }
  const rate = mentionRate(rated.summary);
  const day = dayText(rated.auditedAt);
  const verdict = changeVerdict(checks);
  let aside;
  if (props.running) aside = <span className="text-[13px] text-muted">{t`Last check · ${day}`}</span>;
  else if (rated !== checks[0] || OLDER_RESULT.includes(props.status)) aside = <span className="text-[13px] text-muted">{t`Last result · ${day}`}</span>;
  else if (verdict) aside = <ChangeBadge direction={changeDirection(verdict)}>{changeShortText(verdict, dayText)}</ChangeBadge>;
  else aside = <span className="text-[13px] text-muted">{t`First check`}</span>;
  const points = trendPoints(checks, props.missed);
  const n = rate.mentioned;
  const total = rate.answered;
  const answersText = t`${n} of ${total} answers`;
  const questionsText = plural(rated.summary.questions, { one: "# question", other: "# questions" });
  return (
    <ScoreCard
      label={label}
      caption={caption}
      value={String(rate.rate)}
      suffix="%"
      aside={aside}
      chart={points.length > 1 ? <LineChart small points={rateChartPoints(points)} title={t`Mention rate by check`} /> : undefined}
      footer={`${answersText} · ${questionsText}`}
      onClick={props.onOpen}
    />
  );
}
