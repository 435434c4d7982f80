// Before AI answers is set up: what it does, and the button that sets it up.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice } from "../../../kit";
import { formatLocale } from "../../../i18n/i18n";

export interface AnswersIntroProps {
  productName: string;
  desktop: boolean;
  // Names of the assistants it would ask: those on by default, else every usable one.
  usable: readonly string[];
  // Some assistant is known but none has a key or sign-in.
  needsProvider: boolean;
  onSetUp: () => void;
}

export function AnswersIntro({ productName, desktop, usable, needsProvider, onSetUp }: AnswersIntroProps) {
  const { t } = useLingui();
  const list = new Intl.ListFormat(formatLocale(), { type: "conjunction" }).format(usable);
  const hint = !desktop
    ? t`Set it up in the desktop app, where your AI provider keys are.`
    : needsProvider
      ? t`Needs an AI provider first: OpenAI, Anthropic or Google.`
      : usable.length > 0
        ? t`Uses ${list} from your AI providers.`
        : "";
  const steps = [
    [t`Questions drafted for you`, t`From your brand context. Edit them before anything runs.`],
    [t`A rate you can follow`, t`The share of answers that name you, week by week.`],
    [t`A next step per question`, t`Which sites the answers link to, and what you could do.`],
  ];
  return (
    <section className="flex flex-col gap-3" data-answers-intro="">
      <header>
        <h2 className="text-lg font-semibold">
          <Trans>AI answers</Trans>
        </h2>
        <p className="m-0 text-[13px] text-muted">{t`Whether AI assistants name ${productName} when buyers ask`}</p>
      </header>
      {!desktop && (
        <Notice tone="info" title={t`Checks run in the desktop app`}>
          <Trans>You can read answers and edit your questions here. Asking the assistants needs the pellora desktop app, where your AI provider keys are.</Trans>
        </Notice>
      )}
      <div className="flex flex-col gap-3 rounded-xl border border-border bg-surface p-5">
        <h3 className="text-[15px] font-semibold">{t`Find out if AI assistants name ${productName}`}</h3>
        <p className="m-0 text-[13px] text-muted">
          {t`Once a week, the questions your buyers ask are put to the AI assistants you have keys for, through your own AI providers. You see how often the answers name ${productName}, which sites they link to instead, and one next step for each question you’re missing from.`}
        </p>
        <ol className="m-0 grid list-none grid-cols-1 gap-3 p-0 @min-[560px]:grid-cols-3">
          {steps.map(([title, text]) => (
            <li key={title} className="flex flex-col gap-0.5">
              <span className="text-[13px] font-medium">{title}</span>
              <span className="text-xs text-faint">{text}</span>
            </li>
          ))}
        </ol>
        <div className="flex items-center gap-3">
          <span title={desktop ? undefined : t`Checks run in the desktop app.`} className="inline-flex">
            <Button disabled={!desktop} onClick={onSetUp}>
              <Trans>Set up AI answers</Trans>
            </Button>
          </span>
          {hint && <span className="text-xs text-faint">{hint}</span>}
        </div>
      </div>
    </section>
  );
}
