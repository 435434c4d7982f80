// The AI answers half of the Visibility page: heading and actions, notices,
// the mention-rate tile, the by-assistant card and the weekly check card,
// then the buyer questions. The page computes the model and the pieces'
// values from its stores; this lays them out and words the ask's blocks.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Skeleton } from "../../../kit";
import type { AnswersSectionModel } from "../answers-status";
import { askBlockedText } from "./ask-blocked";
import { AnswersIntro, type AnswersIntroProps } from "./AnswersIntro";
import { AnswersNotices, type AnswersNoticesProps } from "./AnswersNotices";
import { ByAssistantCard, type ByAssistantCardProps } from "./ByAssistantCard";
import { MentionRateTile, type MentionRateTileProps } from "./MentionRateTile";
import { QuestionsTable, type QuestionsTableProps } from "./QuestionsTable";
import { WeeklyCheckCard, type WeeklyCheckCardProps } from "./WeeklyCheckCard";

export interface AnswersSectionProps {
  model: AnswersSectionModel;
  desktop: boolean;
  // The sentence of a refused ask (limits, website, assistants), when refused.
  refusal: string | null;
  intro: AnswersIntroProps;
  notices: Omit<AnswersNoticesProps, "notices" | "askBlocked" | "desktop">;
  rate: MentionRateTileProps;
  byAssistant: ByAssistantCardProps;
  weekly: WeeklyCheckCardProps;
  questions: QuestionsTableProps;
  onOpenSettings: () => void;
  onAskNow: () => void;
}

export function AnswersSection(props: AnswersSectionProps) {
  const { t } = useLingui();
  const { model, desktop } = props;
  if (model.phase === "intro") return <AnswersIntro {...props.intro} />;
  const loading = model.phase === "loading";
  const blocked = loading ? t`Loading…` : askBlockedText(model, props.refusal);
  const showAsk = !model.askInNotice && (!desktop || !["elsewhere", "off", "deleted"].includes(model.status));
  return (
    <section className="flex flex-col gap-4" data-answers-section="">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 grow basis-72">
          <h2 className="text-lg font-semibold">
            <Trans>AI answers</Trans>
          </h2>
          <p className="m-0 text-[13px] text-muted">
            <Trans>What AI assistants say when asked your buyer questions</Trans>
          </p>
          {model.askBlocked === "refused" && props.refusal && <p className="m-0 mt-1 text-xs text-warn">{props.refusal}</p>}
        </div>
        <div className="flex shrink-0 gap-2">
          <Button type="outlined" onClick={props.onOpenSettings}>
            <Trans>Answers settings</Trans>
          </Button>
          {showAsk && (
            <span title={blocked ?? undefined} className="inline-flex">
              <Button type={model.askPrimary ? "default" : "outlined"} disabled={blocked !== null} onClick={props.onAskNow}>
                <Trans>Ask now</Trans>
              </Button>
            </span>
          )}
        </div>
      </header>
      {loading ? (
        <Skeleton className="h-40" />
      ) : (
        <>
          <AnswersNotices {...props.notices} notices={model.notices} desktop={desktop} askBlocked={blocked} />
          <div className="grid grid-cols-1 gap-3 @min-[760px]:grid-cols-3">
            <MentionRateTile {...props.rate} />
            <ByAssistantCard {...props.byAssistant} />
            <WeeklyCheckCard {...props.weekly} />
          </div>
          <QuestionsTable {...props.questions} />
        </>
      )}
    </section>
  );
}
