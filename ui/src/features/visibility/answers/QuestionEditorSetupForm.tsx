// The question editor in setup mode, as "Set up AI answers" and "Set up
// Visibility" embed it: the questions (drafted from the brand context, or
// starters, or the person's own), the competitors to look for, the
// assistants to ask and how many answers a week that makes.
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice, Skeleton } from "../../../kit";
import { credentialLabel, modeLabel } from "../answers-breakdown";
import { MAX_COMPETITORS } from "../answers-settings";
import { inAssistantOrder } from "../assistants";
import { useSignInOffers } from "../../providers/store";
import { AssistantLogo } from "./AssistantLogo";
import { NamesEditor } from "./NamesEditor";
import { QuestionsEditor } from "./QuestionsEditor";
import type { useQuestionEditor } from "./useQuestionEditor";

export interface QuestionEditorSetupFormProps {
  editor: ReturnType<typeof useQuestionEditor>;
  productName: string;
  // Some assistant is known at all (the list could be read).
  choicesRead: boolean;
  onRetryChoices: () => void;
  onOpenProviders: () => void;
}

export function QuestionEditorSetupForm({ editor, productName, choicesRead, onRetryChoices, onOpenProviders }: QuestionEditorSetupFormProps) {
  const { t } = useLingui();
  const { state, dispatch } = editor;
  const signIns = useSignInOffers();
  if (!choicesRead) {
    return (
      <Notice tone="bad" title={t`Your AI providers couldn’t be read`} action={<Button size="small" type="outlined" onClick={onRetryChoices}><Trans>Retry</Trans></Button>} />
    );
  }
  if (!editor.anyCredential) {
    return (
      <Notice tone="neutral" title={t`No AI assistant can be asked yet.`} action={<Button size="small" type="outlined" onClick={onOpenProviders}><Trans>Set up in AI providers</Trans></Button>}>
        {offersChatGptSignIn(signIns) ? (
          <Trans>AI answers asks assistants through your own AI providers. Add an OpenAI, Anthropic or Google key, or sign in with ChatGPT.</Trans>
        ) : (
          <Trans>AI answers asks assistants through your own AI providers. Add an OpenAI, Anthropic or Google key.</Trans>
        )}
      </Notice>
    );
  }
  if (!state.seeded) return <Skeleton className="h-48" />;
  const by = state.by;
  const hint =
    state.source === "drafting"
      ? t`Usually takes a few seconds. You can review everything else meanwhile.`
      : state.source === "failed" || state.source === "starters"
        ? t`Questions are asked word for word, so write them as a buyer would type them.`
        : state.source === "drafted"
          ? t`Drafted from ${productName}’s brand context with ${by}. Remove, reword or add: they are asked word for word.`
          : t`Asked word for word. Changing them starts a new line in the trend from the next check.`;
  const questionCount = state.questions.length;
  const assistantCount = editor.askingNow.length;
  const total = questionCount * assistantCount;
  const choices = inAssistantOrder(editor.usable, (c) => c.id);
  return (
    <div className="flex flex-col gap-5" data-question-editor="setup" data-source={state.source}>
      {state.source === "failed" && (
        <Notice tone="warn" title={t`Couldn’t draft questions`} action={editor.draftBy && <Button size="small" type="outlined" onClick={() => void editor.draft()}><Trans>Try again</Trans></Button>}>
          {state.why} <Trans>These starters are generic; reword them the way your buyers would ask.</Trans>
        </Notice>
      )}
      {state.source === "starters" && (
        <Notice tone="neutral" title={t`Starter questions`} action={editor.offer === "offer" && <Button size="small" type="outlined" onClick={() => void editor.draft()}><Trans>Draft from brand context</Trans></Button>}>
          <Trans>These starters are generic; reword them the way your buyers would ask.</Trans>
        </Notice>
      )}
      <div className="flex flex-col gap-1">
        <QuestionsEditor
          questions={state.questions}
          drafting={state.source === "drafting" ? by : null}
          edit={editor.edit}
          onEdit={editor.setEdit}
          onChange={(questions) => dispatch({ type: "questions", questions })}
          onSkipDrafting={editor.skip}
        />
        <p className="m-0 text-xs text-faint">{hint}</p>
      </div>
      <NamesEditor
        label={t`Competitors to look for`}
        items={state.competitors}
        max={MAX_COMPETITORS}
        addLabel={t`Add`}
        hint={state.source === "drafted" ? t`Drafted from your brand context. Answers that name them are shown beside yours; they don’t change your rate.` : t`Answers that name them are shown beside yours; they don’t change your rate.`}
        onChange={(competitors) => dispatch({ type: "competitors", competitors })}
      />
      <div className="flex flex-col gap-2" data-assistants-picker="">
        <div className="text-[13px] font-medium">
          <Trans>Assistants to ask</Trans>
        </div>
        {choices.map((choice) => {
          const name = choice.name;
          const on = editor.asking.includes(choice.id);
          return (
            <div key={choice.id} className="flex items-center gap-2" data-assistant-choice={choice.id}>
              <Checkbox aria-label={t`Ask ${name}`} checked={on} onCheckedChange={(next) => dispatch({ type: "select", selected: next ? [...editor.asking, choice.id] : editor.asking.filter((id) => id !== choice.id) })} />
              <AssistantLogo id={choice.id} />
              <span className="text-[13px]">{name}</span>
              <span className="text-xs text-faint">{`${credentialLabel(choice.credential, true)} · ${modeLabel(choice.mode)}`}</span>
            </div>
          );
        })}
        <p className="m-0 text-xs text-faint">
          <Trans>Asked with web search where the provider offers it, the way buyers’ apps answer. Each answer is one request on your provider.</Trans>
        </p>
      </div>
      {questionCount > 0 && assistantCount > 0 && (
        <p className="m-0 text-[13px]" data-setup-summary="">
          {t`${questionCount} questions × ${assistantCount} assistants = ${total} answers`} <span className="text-faint">{t`a week, on your providers`}</span>
        </p>
      )}
    </div>
  );
}

// ChatGPT is asked through either of these sign-ins; a build whose agent has
// no registration for them offers neither, and the setup mustn't name one.
const CHATGPT_SIGN_INS = ["openai", "openai-codex"];
const offersChatGptSignIn = (offers: { id: string }[] | null) => !!offers?.some((row) => CHATGPT_SIGN_INS.includes(row.id));
