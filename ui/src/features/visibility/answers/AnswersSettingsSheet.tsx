// "AI answers settings": the buyer questions, competitors and names counted
// as the product, and (on the computer that runs the check) the assistants
// to ask; saving is versioned, so settings saved elsewhere meanwhile are
// shown beside the person's edits instead of being overwritten.
import { Trans, useLingui } from "@lingui/react/macro";
import { useEffect, useReducer, useState } from "react";
import { plural } from "@lingui/core/macro";
import { Button, Checkbox, Notice, Skeleton } from "../../../kit";
import { commandErrorText } from "../../../app/helpers";
import type { AssistantChoice } from "../../../api/visibility";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { credentialLabel, modeLabel } from "../answers-breakdown";
import {
  MAX_COMPETITORS,
  MAX_NAMES,
  chosenAssistants,
  conflictLatest,
  keptAssistants,
  settingsBody,
  settingsDiff,
  settingsDiffSentences,
  type AnswersSettings,
} from "../answers-settings";
import { inAssistantOrder } from "../assistants";
import { defaultNames } from "../highlight";
import type { Say } from "../review/fix-actions";
import { AssistantLogo } from "./AssistantLogo";
import { NamesEditor } from "./NamesEditor";
import { QuestionsEditor, commitQuestionEdit, type RowEdit } from "./QuestionsEditor";
import { useLive, type LiveValue } from "./live-value";
import { canAsk, mendLabel, unaskableNote } from "./unaskable";
import { dayText } from "./rate-chart";
import { editorReducer, editorSync, emptyEditor, pickDirty, settingsDirty } from "./question-editor";

export interface AnswersSettingsData {
  status: "loading" | "ready" | "error";
  settings: AnswersSettings | undefined;
  // The assistants this computer can ask, when read.
  choices: readonly AssistantChoice[] | undefined;
  // The native settings: the answers automation and the assistants chosen.
  answersAutomationId: string | null;
  savedAssistants: readonly string[];
  configKnown: boolean;
  suggestions: { name: string; count: number }[];
  // The answers automation's next slot, when it has one.
  nextSlot?: number | null;
  // The answers automation's schedule and agent as text, when this computer has it.
  scheduleAndAgent?: string | null;
  // How many checks are saved to the account.
  checkCount?: number;
  // The question ids the latest check asked: the others are asked from the next check.
  askedIds?: readonly string[];
}

export interface AnswersSettingsServices {
  save: (body: ReturnType<typeof settingsBody>) => Promise<AnswersSettings>;
  answersSet: (automationId: string | null, assistants: string[]) => Promise<unknown>;
  refresh: () => Promise<void>;
  retry: () => void;
  turnOff: (assistants: string[]) => Promise<void>;
  askNow?: () => void;
  editAutomation?: () => void;
  openProviders?: () => void;
  say: Say;
}

export interface AnswersSettingsSheetProps {
  panelId: string;
  productName: string;
  website: string;
  desktop: boolean;
  data: LiveValue<AnswersSettingsData>;
  services: AnswersSettingsServices;
}

export const ANSWERS_SETTINGS_SHEET = { key: "visibility-answers-settings", width: 480 } as const;

export function AnswersSettingsSheet({ panelId, productName, website, desktop, data: live, services }: AnswersSettingsSheetProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const data = useLive(live);
  const [state, dispatch] = useReducer(editorReducer, undefined, emptyEditor);
  const [edit, setEdit] = useState<RowEdit | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [confirmOff, setConfirmOff] = useState(false);
  const names = defaultNames(productName, website);

  // Follow the saved settings: seed the form, take a newer version quietly,
  // or keep it aside as theirs when the person has edits.
  useEffect(() => {
    const action = editorSync(state, data.settings, { failed: data.status === "error", draft: false }, edit !== null);
    if ((action === "seed" || action === "apply") && data.settings) dispatch({ type: "load", settings: data.settings, defaultNames: names });
    else if (action === "adopt" && data.settings) dispatch({ type: "adopt", settings: data.settings });
    else if (action === "flag" && data.settings) dispatch({ type: "flag", settings: data.settings });
    else if (action === "start") dispatch({ type: "start", defaultNames: names });
    // The form reacts to the saved settings only; its own edits never re-run this.
  }, [data.settings, data.status]);

  const savedCount = data.settings?.questions.length ?? 0;
  const checkCount = data.checkCount ?? 0;
  const asked = new Set(data.askedIds ?? []);
  const from = data.nextSlot ? dayText(data.nextSlot) : "";
  const notAskedYet = (question: { id: string }) => (asked.has(question.id) ? null : from ? t`From ${from}` : t`Next check`);
  const changedAt = data.settings?.updatedAt ?? null;
  const changed = changedAt ? dayText(changedAt) : "";
  const questionsFact = changed ? t`${savedCount} · changed ${changed}` : plural(savedCount, { one: "# question", other: "# questions" });
  const mayPick = desktop && data.configKnown && (data.answersAutomationId !== null || data.savedAssistants.length > 0);
  const choices = data.choices ?? [];
  const savedChosen = chosenAssistants(data.savedAssistants, choices);
  const chosen = keptAssistants(state.selected ?? savedChosen, data.savedAssistants, choices);
  const usable = choices.filter((c) => c.available && c.credential !== "");
  const dirty = settingsDirty(state) || edit !== null;
  const picked = mayPick && pickDirty(chosen, savedChosen);

  useUnsavedGuard(panelId, () => (dirty || picked) && !busy);

  if (!state.seeded) {
    return (
      <div className="flex flex-col gap-3 p-5">
        {data.status === "error" ? (
          <Notice tone="bad" title={t`Your questions couldn’t be read`} action={<Button size="small" type="outlined" onClick={services.retry}><Trans>Retry</Trans></Button>} />
        ) : (
          <Skeleton className="h-48" />
        )}
      </div>
    );
  }

  const save = async () => {
    if (busy) return;
    let questions = state.questions;
    if (edit) {
      const result = commitQuestionEdit(questions, edit);
      if ("edit" in result) {
        setEdit(result.edit);
        setFailure(t`One of your edits isn’t saved yet: see the field marked below.`);
        return;
      }
      questions = result.questions;
      dispatch({ type: "questions", questions });
      setEdit(null);
    }
    if (questions.length === 0) return setFailure(t`Keep at least one buyer question.`);
    if (mayPick && chosen.length === 0 && usable.length > 0) return setFailure(t`Pick at least one assistant to ask.`);
    setBusy(true);
    setFailure(null);
    const settingsChanged = settingsDirty({ ...state, questions });
    const questionsChanged = questions.map((q) => `${q.id}\n${q.text}`).join("\n") !== state.saved.questions.map((q) => `${q.id}\n${q.text}`).join("\n");
    try {
      if (settingsChanged) {
        const saved = await services.save(settingsBody(state.version, questions, state.competitors, state.names, productName));
        dispatch({ type: "saved", settings: saved });
      }
      if (picked) {
        await services.answersSet(data.answersAutomationId, chosen);
        dispatch({ type: "saved", settings: null, selected: chosen });
      }
      await services.refresh();
      close(panelId);
      const askNow = services.askNow;
      if (settingsChanged && questionsChanged && data.nextSlot != null) {
        const day = dayText(data.nextSlot);
        services.say(t`Questions saved · asked from ${day}`, desktop && data.answersAutomationId && askNow ? { label: t`Ask now`, run: askNow } : undefined);
      } else if (settingsChanged) services.say(t`AI answers settings saved`);
      else services.say(t`Assistants saved · asked from the next check`);
    } catch (error) {
      const latest = conflictLatest(error);
      if (latest) dispatch({ type: "flag", settings: latest });
      else setFailure(commandErrorText(error));
    } finally {
      setBusy(false);
    }
  };

  const turnOff = async () => {
    setBusy(true);
    try {
      await services.turnOff(chosen);
      await services.refresh();
      close(panelId);
      services.say(t`AI answers turned off · your questions and history stay`);
    } catch (error) {
      setConfirmOff(false);
      setFailure(commandErrorText(error));
    } finally {
      setBusy(false);
    }
  };

  const theirs = state.theirs;
  const diff = theirs ? settingsDiffSentences(settingsDiff({ ...state.saved }, theirs)) : [];
  const shown = inAssistantOrder(
    choices.filter((c) => c.credential !== "" || chosen.includes(c.id)),
    (c) => c.id,
  );

  return (
    <>
      <div className="flex flex-col gap-5 p-5" data-answers-settings="">
        {failure && (
          <Notice tone="bad" role="alert" title={t`Couldn’t save the AI answers settings`}>
            {failure}
          </Notice>
        )}
        {theirs && (
          <Notice
            tone="warn"
            role="alert"
            title={t`Your questions changed elsewhere`}
            action={
              <>
                <Button size="small" type="outlined" onClick={() => dispatch({ type: "keepMine" })}>
                  <Trans>Keep mine</Trans>
                </Button>
                <Button size="small" type="outlined" onClick={() => dispatch({ type: "load", settings: theirs, defaultNames: names })}>
                  <Trans>Use the saved ones</Trans>
                </Button>
              </>
            }
          >
            <Trans>They were saved somewhere else while this was open. Your edits are still here: keep them, and saving replaces the other version, or use the saved ones instead.</Trans>
            {diff.map((sentence) => (
              <div key={sentence} className="mt-1 text-xs">
                {sentence}
              </div>
            ))}
          </Notice>
        )}
        <div className="flex flex-col gap-1">
          <QuestionsEditor questions={state.questions} drafting={null} edit={edit} onEdit={setEdit} onChange={(questions) => dispatch({ type: "questions", questions })} note={notAskedYet} />
          <p className="m-0 text-xs text-faint">
            <Trans>Asked word for word. Changing them starts a new line in the trend from the next check.</Trans>
          </p>
        </div>
        <NamesEditor
          label={t`Competitors to look for`}
          items={state.competitors}
          max={MAX_COMPETITORS}
          addLabel={t`Add`}
          hint={t`Answers that name them are shown beside yours. Suggestions come from the latest check’s answers; add one to look for it from the next check.`}
          suggestions={data.suggestions}
          onChange={(competitors) => dispatch({ type: "competitors", competitors })}
        />
        <NamesEditor
          label={t`Counted as ${productName}`}
          items={state.names}
          max={MAX_NAMES}
          addLabel={t`Add a name`}
          hint={t`An answer counts as a mention when it names one of these or links to your site. Two words also count joined or hyphenated (“Field Notes” as FieldNotes or field-notes); a single plain word, like “Linear”, counts only with its capitals as typed. Changing the names starts a new line in the trend from the next check.`}
          onChange={(list) => dispatch({ type: "names", names: list })}
        />
        <div className="flex flex-col gap-2" data-assistants-picker="">
          <div className="text-[13px] font-medium">
            <Trans>Assistants to ask</Trans>
          </div>
          {!mayPick ? (
            <Notice tone="neutral" title={desktop ? t`Chosen on the computer that runs the check` : t`Chosen in the desktop app`}>
              {desktop ? t`Set AI answers up on this computer to choose them here.` : t`The assistants are asked with the AI providers on your computer, so they are chosen in the desktop app.`}
            </Notice>
          ) : data.choices === undefined ? (
            <Skeleton className="h-16" />
          ) : (
            shown.map((choice) => {
              const askable = canAsk(choice);
              const isChosen = chosen.includes(choice.id);
              const name = choice.name;
              return (
                <div key={choice.id} className="flex items-center gap-2" data-assistant-choice={choice.id}>
                  <Checkbox
                    aria-label={t`Ask ${name}`}
                    checked={isChosen}
                    disabled={!askable && !isChosen}
                    onCheckedChange={(on) => dispatch({ type: "select", selected: on ? [...chosen, choice.id] : chosen.filter((id) => id !== choice.id) })}
                  />
                  <AssistantLogo id={choice.id} />
                  <span className="text-[13px]">{name}</span>
                  <span className="text-xs text-faint">{askable ? `${credentialLabel(choice.credential, true)} · ${modeLabel(choice.mode)}` : unaskableNote(choice, isChosen)}</span>
                  {!askable && services.openProviders && (
                    <Button size="small" type="text" onClick={services.openProviders}>
                      {mendLabel(choice)}
                    </Button>
                  )}
                </div>
              );
            })
          )}
          {mayPick && data.choices !== undefined && <p className="m-0 text-xs text-faint">{t`Asked with web search where the provider offers it. An assistant without it answers from what the model already knows, so it changes only with a new model. Changing the assistants starts a new line in the trend from the next check.`}</p>}
          {mayPick && data.choices?.some((choice) => choice.credential === "") && (
            <p className="m-0 flex items-center gap-1 text-xs text-faint" data-more-providers="">
              {t`More assistants come with more providers, such as Perplexity through OpenRouter.`}
              {services.openProviders && (
                <Button size="small" type="text" onClick={services.openProviders}>
                  {t`AI providers`}
                </Button>
              )}
            </p>
          )}
        </div>
        <section className="flex flex-col gap-1" data-answers-schedule="">
          <h3 className="m-0 text-[13px] font-semibold">{t`Schedule and agent`}</h3>
          <p className="m-0 text-[13px]">{data.scheduleAndAgent ?? (desktop ? t`The weekly check is off on this computer` : t`Set in the desktop app`)}</p>
          {services.editAutomation && (
            <Button size="small" type="text" className="self-start" onClick={services.editAutomation} disabled={!data.scheduleAndAgent}>
              {t`Edit in Automations`}
            </Button>
          )}
          <p className="m-0 text-xs text-faint">{t`The check is the “Visibility AI answers” automation. Its schedule, agent and prompt are edited there.`}</p>
        </section>
        <dl className="m-0 grid grid-cols-[8rem_1fr] gap-x-3 gap-y-1.5 text-[13px]" data-answers-facts="">
          <dt className="text-faint">{t`Questions`}</dt>
          <dd className="m-0">{questionsFact}</dd>
          <dt className="text-faint">{t`History`}</dt>
          <dd className="m-0">{plural(checkCount, { one: "# check · saved to your account", other: "# checks · saved to your account" })}</dd>
          <dt className="text-faint">{t`Answers kept`}</dt>
          <dd className="m-0">{t`Full text, up to 4,000 characters each`}</dd>
        </dl>
        {desktop && data.answersAutomationId && (
          <div className="flex flex-col gap-2 border-t border-border pt-4">
            {confirmOff ? (
              <Notice
                tone="warn"
                title={t`Turn off AI answers?`}
                action={
                  <>
                    <Button size="small" type="outlined" onClick={() => setConfirmOff(false)}>
                      <Trans>Keep it</Trans>
                    </Button>
                    <Button size="small" danger loading={busy} onClick={() => void turnOff()}>
                      <Trans>Turn off</Trans>
                    </Button>
                  </>
                }
              >
                <Trans>Turn off deletes the weekly AI answers automation. Your questions and history stay.</Trans>
              </Notice>
            ) : (
              <Button type="text" danger className="self-start" onClick={() => setConfirmOff(true)}>
                <Trans>Turn off…</Trans>
              </Button>
            )}
          </div>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button loading={busy} disabled={!(dirty || picked) || busy} onClick={() => void save()} data-answers-save="">
            <Trans>Save</Trans>
          </Button>
        }
      />
    </>
  );
}
