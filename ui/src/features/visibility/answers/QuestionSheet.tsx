// "Buyer question": one question of the newest check, how many assistants
// named the product and how that moved, its next step, and each assistant's
// answer with the mentions marked.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Badge, Button, Notice, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { formatLocale } from "../../../i18n/i18n";
import { beforeText, questionRows, type SavedCheck } from "../answers-breakdown";
import type { AnswersSettings } from "../answers-settings";
import { assistantName, inAssistantOrder } from "../assistants";
import { AnswerCard } from "./AnswerCard";
import { useLive, type LiveValue } from "./live-value";
import { dayText } from "./rate-chart";

export interface QuestionSheetData {
  newest: SavedCheck | undefined;
  // The earlier full check that the newest is compared with.
  earlier: SavedCheck | undefined;
  settings: AnswersSettings | undefined;
  chosen: readonly string[];
  failed: boolean;
  loading: boolean;
  nextSlot: number | null;
  askedNow: boolean;
}

export interface QuestionSheetProps {
  questionId: string;
  product: string;
  desktop: boolean;
  data: LiveValue<QuestionSheetData>;
  onRetry: () => void;
  onOpenSession: (sessionId: string) => void;
  onEditQuestion: () => void;
  onFix: () => void;
}

export const QUESTION_SHEET = { width: 500, key: (questionId: string) => `visibility-question-${questionId}` } as const;

export function QuestionSheet(props: QuestionSheetProps) {
  const { t } = useLingui();
  const data = useLive(props.data);
  const { newest } = data;
  // Without a check, a saved question still says when it is first asked.
  if (!newest && (data.loading || data.failed)) {
    return (
      <div className="flex flex-col gap-3 p-5">
        {data.failed ? (
          <Notice tone="bad" title={t`Answers couldn’t be loaded`} action={<Button size="small" type="outlined" onClick={props.onRetry}><Trans>Retry</Trans></Button>} />
        ) : (
          <Skeleton className="h-40" />
        )}
      </div>
    );
  }
  const row = questionRows(newest, data.earlier, data.settings, data.chosen).find((candidate) => candidate.id === props.questionId);
  // The newest check, when it asked this question.
  const asked = newest?.answers.questions.some((question) => question.id === props.questionId) ? newest : undefined;
  const list = new Intl.ListFormat(formatLocale(), { type: "conjunction" });
  let body;
  if (!row) {
    body = (
      <Notice tone="neutral" title={t`This question isn’t in your list anymore`}>
        <Trans>It was removed or reworded since. Its earlier answers stay in the checks they were asked in.</Trans>
      </Notice>
    );
  } else if (!asked) {
    const when = data.nextSlot !== null ? dayText(data.nextSlot) : null;
    body = (
      <div className="flex flex-col gap-3" data-question-state="waiting">
        <div className="text-xs text-faint">{t`Not asked yet`}</div>
        <p className="m-0 text-[15px] font-medium">{row.text}</p>
        <Badge>{t`Not asked yet`}</Badge>
        <p className="m-0 text-[13px] text-muted">
          {data.askedNow ? t`It is being asked for the first time in the check running now.` : when ? t`It is asked for the first time at the check on ${when}.` : t`It is asked for the first time at the next check.`}
        </p>
      </div>
    );
  } else {
    const check = asked;
    const day = dayText(check.auditedAt);
    const askedIds = inAssistantOrder(
      check.answers.assistants.filter((a) => a.state === "asked"),
      (a) => a.id,
    ).map((a) => a.id);
    const others = inAssistantOrder(
      check.answers.assistants.filter((a) => a.state !== "asked"),
      (a) => a.id,
    ).map((a) => a.id);
    const all = check.answers.assistants.length;
    const n = row.mentionedBy;
    const of = row.of;
    const before = row.before;
    const firsts = list.format(row.firstIn.map(assistantName));
    const earlier = data.earlier;
    const lostOn = (assistantId: string) => {
      if (!earlier || !before) return null;
      const was = earlier.answers.cells.find((c) => c.questionId === row.id && c.assistantId === assistantId);
      const now = check.answers.cells.find((c) => c.questionId === row.id && c.assistantId === assistantId);
      return was?.state === "answered" && was.mentioned && now?.state === "answered" && !now.mentioned ? dayText(earlier.auditedAt) : null;
    };
    const apps = list.format(askedIds.map(assistantName));
    body = (
      <div className="flex flex-col gap-4" data-question-state="asked">
        <div className="text-xs text-faint">{t`Asked ${day}`}</div>
        <p className="m-0 text-[15px] font-medium">{row.text}</p>
        <div className="flex flex-wrap gap-2">
          <Badge tone={row.group === "unanswered" ? "neutral" : n > 0 ? "ok" : "neutral"}>{row.group === "unanswered" ? t`No answers counted` : t`Mentioned by ${n} of ${of}`}</Badge>
          {row.firstIn.length > 0 && <Badge tone="ok">{t`First in ${firsts}`}</Badge>}
          {before && (
            <span title={before.real ? undefined : t`Within normal variation between checks`}>
              <Badge>
                {before.real ? (before.up ? "↑ " : "↓ ") : ""}
                {beforeText(before, dayText(before.at))}
              </Badge>
            </span>
          )}
        </div>
        {row.group === "unanswered" && (
          <p className="m-0 text-[13px] text-muted">
            <Trans>Every assistant’s answer to this question failed in that check, so it isn’t counted yet. The next check asks again.</Trans>
          </p>
        )}
        {row.nextStep && (
          <div>
            <div className="text-xs font-medium text-faint">
              <Trans>A next step</Trans>
            </div>
            <p className="m-0 text-[13px]">{row.nextStep.full}</p>
          </div>
        )}
        <div className="flex flex-col gap-2">
          <div className="flex items-baseline justify-between">
            <h3 className="text-[13px] font-semibold">
              <Trans>Answers</Trans>
            </h3>
            <span className="text-xs text-faint">{others.length > 0 ? t`${askedIds.length} of ${all} assistants` : plural(all, { one: "# assistant", other: "# assistants" })}</span>
          </div>
          {[...askedIds, ...others].map((assistantId) => (
            <AnswerCard
              key={assistantId}
              check={check}
              assistantId={assistantId}
              questionId={row.id}
              product={props.product}
              lostOn={lostOn(assistantId)}
              desktop={props.desktop}
              onOpenSession={props.onOpenSession}
              onFix={props.onFix}
            />
          ))}
          <p className="m-0 text-xs text-faint">{t`Each assistant is asked through your AI provider, the way another app would ask it. The ${apps} apps can answer differently: they also use your location, history and settings.`}</p>
        </div>
      </div>
    );
  }
  const sessionId = asked?.sessionId ?? null;
  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-question-sheet={props.questionId}>
        {body}
      </div>
      <SheetFooter>
        {sessionId && (
          <Button type="outlined" onClick={() => props.onOpenSession(sessionId)}>
            <Trans>Open session</Trans>
          </Button>
        )}
        <Button type="outlined" onClick={props.onEditQuestion}>
          <Trans>Edit question</Trans>
        </Button>
      </SheetFooter>
    </>
  );
}
