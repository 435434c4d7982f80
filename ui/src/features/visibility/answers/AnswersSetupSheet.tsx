// "Set up AI answers": the weekly check's agent and time, the buyer
// questions drafted from the brand context, the assistants to ask, and one
// press that saves the questions, makes the "Visibility AI answers"
// automation and links it to the project (taking it back if linking fails).
import { Trans, useLingui } from "@lingui/react/macro";
import { useState } from "react";
import { Button, Checkbox, Notice } from "../../../kit";
import { commandErrorText } from "../../../app/helpers";
import { relativeTime } from "../../../i18n/formats";
import { slotTime } from "../audit/texts";
import type { AssistantChoice } from "../../../api/visibility";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { agentName } from "../../automations/run-texts";
import { AgentPicker } from "../../automations/AgentPicker";
import { BUILT_IN_AGENT, defaultAgent } from "../../automations/agents";
import type { AutomationAgent } from "../../automations/records";
import { nextSlot } from "../../automations/schedule";
import { scheduleText } from "../../automations/texts";
import { useAgents } from "../../automations/useAgents";
import { conflictLatest, setupBlock, settingsBody, type AnswersSettings } from "../answers-settings";
import { ANSWERS_AUTOMATION_NAME } from "../../automations/texts";
import { ANSWERS_SCHEDULE, answersPrompt, setUpAnswers, type SetupServices } from "../setup-flows";
import type { Say } from "../review/fix-actions";
import { QuestionEditorSetupForm } from "./QuestionEditorSetupForm";
import { useLive, type LiveValue } from "./live-value";
import { useQuestionEditor } from "./useQuestionEditor";

export interface AnswersSetupData {
  settings: { status: "loading" | "ready" | "error"; settings: AnswersSettings | undefined };
  choices: readonly AssistantChoice[] | undefined;
  choicesFailed: boolean;
  savedAssistants: readonly string[];
  // The weekly audit's agent and whether the audit has an automation here.
  auditAgent: AutomationAgent | null;
  auditOn: boolean;
}

export interface AnswersSetupSheetProps {
  panelId: string;
  project: { id: string; name: string; website: string; audience?: string; description?: string; voice?: string };
  desktop: boolean;
  data: LiveValue<AnswersSetupData>;
  services: SetupServices;
  refresh: () => Promise<void>;
  retryChoices: () => void;
  openProviders: () => void;
  openSession: (sessionId: string) => void;
  say: Say;
}

export const ANSWERS_SETUP_SHEET = { key: "visibility-answers-setup", width: 500 } as const;

export function AnswersSetupSheet(props: AnswersSetupSheetProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { project, desktop } = props;
  const data = useLive(props.data);
  const { agents, scanning } = useAgents();
  const auditAgentHere = data.auditAgent && agents.available(data.auditAgent.kind) ? data.auditAgent : null;
  const [agent, setAgent] = useState<AutomationAgent | null>(null);
  const chosenAgent = agent ?? auditAgentHere ?? defaultAgent(agents, null) ?? BUILT_IN_AGENT;
  const [runFirst, setRunFirst] = useState(true);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [promptOpen, setPromptOpen] = useState(false);
  const editor = useQuestionEditor({
    projectId: project.id,
    brand: { name: project.name, website: project.website, audience: project.audience, description: project.description, voice: project.voice },
    website: project.website,
    settings: data.settings,
    choices: data.choices,
    savedAssistants: data.savedAssistants,
    allowDrafting: true,
  });
  const { state } = editor;

  useUnsavedGuard(props.panelId, () => !busy && (state.touched || editor.edit !== null || agent !== null));

  const next = nextSlot(ANSWERS_SCHEDULE, Date.now());
  // A date: the distance follows it on its own.
  const nextText = next === null ? "–" : slotTime(next);
  const nextIn = next === null ? "" : relativeTime(next);
  const block = setupBlock(desktop, state.source === "drafting", editor.anyCredential, editor.usable.length, editor.askingNow.length);
  const blockText = {
    browser: t`Checks run in the desktop app.`,
    drafting: t`Waiting for the questions. Skip drafting to write them yourself.`,
    no_credential: t`Needs an AI provider first.`,
    none_usable: t`None of your assistants can be asked right now. Fix one in AI providers.`,
    none_picked: t`Pick an assistant to ask.`,
    none: null,
  }[block];

  const submit = async () => {
    if (busy || blockText) return;
    if (!agents.available(chosenAgent.kind)) {
      const name = agentName({ agent: chosenAgent });
      return setFailure(t`${name} isn’t on this computer anymore. Pick another agent, or install it and Rescan.`);
    }
    const questions = editor.flush();
    if (questions === null) return;
    if (questions.length === 0) return setFailure(t`Add at least one buyer question.`);
    setBusy(true);
    setFailure(null);
    const result = await setUpAnswers(props.services, {
      project: { id: project.id, name: project.name, website: project.website },
      settings: settingsBody(state.version, questions, state.competitors, state.names, project.name),
      assistants: editor.asking,
      agent: chosenAgent,
      name: ANSWERS_AUTOMATION_NAME,
      prompt: answersPrompt(project.id),
      runNow: runFirst && editor.anyCredential,
    });
    setBusy(false);
    if (!result.ok) {
      if (result.step === "linked") {
        await props.refresh().catch(() => {});
        close(props.panelId);
        props.say(t`AI answers is already on`);
        return;
      }
      const latest = result.conflict ? conflictLatest(result.error) : undefined;
      if (latest) editor.dispatch({ type: "flag", settings: latest });
      setFailure(commandErrorText(result.error));
      return;
    }
    await props.refresh().catch(() => {});
    close(props.panelId);
    if (runFirst && editor.anyCredential) {
      if (result.runError === undefined) props.say(t`AI answers turned on · first check started`);
      else {
        const why = commandErrorText(result.runError);
        props.say(why ? t`AI answers turned on. The first check didn’t start: ${why}` : t`AI answers turned on. The first check didn’t start.`);
      }
    } else props.say(next === null ? t`AI answers turned on` : t`AI answers turned on · first check ${nextText}`);
  };

  return (
    <>
      <div className="flex flex-col gap-5 p-5" data-answers-setup="">
        {!desktop && (
          <Notice tone="info" title={t`Checks run in the desktop app`}>
            <Trans>AI answers asks the assistants with the AI providers on your computer. Set it up in the pellora desktop app.</Trans>
          </Notice>
        )}
        {failure && (
          <Notice tone="bad" role="alert" title={t`Couldn’t turn on AI answers`}>
            {failure}
          </Notice>
        )}
        {state.theirs && (
          <Notice tone="warn" title={t`Your questions changed elsewhere`} action={<Button size="small" type="outlined" onClick={() => editor.dispatch({ type: "keepMine" })}><Trans>Keep mine</Trans></Button>}>
            <Trans>They were saved somewhere else while this was open. Your edits are still here: keep them, and saving replaces the other version, or use the saved ones instead.</Trans>
          </Notice>
        )}
        <div className="flex flex-col gap-1">
          <AgentPicker id={`${props.panelId}-agent`} value={chosenAgent} agents={agents} lastCli={null} scanning={scanning} onChange={setAgent} openProviders={props.openProviders} />
          <p className="m-0 text-xs text-faint">
            {auditAgentHere && chosenAgent.kind === auditAgentHere.kind
              ? t`The same agent as the site audit. It runs the questions through pellora, then writes a next step for each question you’re missing from.`
              : t`It runs the questions through pellora, then writes a next step for each question you’re missing from.`}
          </p>
        </div>
        <section className="flex flex-col gap-1" data-answers-when="">
          <span className="text-[13px] font-medium">{t`When`}</span>
          <span className="text-[13px]">{scheduleText(ANSWERS_SCHEDULE)}</span>
          <p className="m-0 text-xs text-faint">
            {data.auditOn ? (
              <Trans>
                Next check <b>{nextText}</b> · half an hour after the site audit
              </Trans>
            ) : (
              <Trans>
                Next check <b>{nextText}</b> · {nextIn}
              </Trans>
            )}
          </p>
        </section>
        <QuestionEditorSetupForm editor={editor} productName={project.name} choicesRead={!data.choicesFailed} onRetryChoices={props.retryChoices} onOpenProviders={props.openProviders} />
        {editor.anyCredential && (
          <Checkbox
            checked={runFirst}
            onCheckedChange={(on) => setRunFirst(on === true)}
            label={t`Run the first check now`}
            helperText={runFirst ? t`Takes about 5 minutes in a new session. You can keep working.` : t`Your first answers arrive after the check on ${nextText}.`}
          />
        )}
        <div className="flex flex-col gap-1">
          <Button type="text" className="self-start" aria-expanded={promptOpen} onClick={() => setPromptOpen(!promptOpen)}>
            <Trans>What the agent is asked</Trans>
          </Button>
          {promptOpen && (
            <>
              <pre className="m-0 rounded-md bg-sunk px-3 py-2 text-xs whitespace-pre-wrap">{answersPrompt(project.id)}</pre>
              <p className="m-0 text-xs text-faint">
                <Trans>You don’t need to change it. After setup it is the “Visibility AI answers” automation, where you can edit its schedule, agent and prompt.</Trans>
              </p>
            </>
          )}
        </div>
        <p className="m-0 text-xs text-faint">
          <Trans>Runs on this computer while pellora is open, with your AI providers.</Trans>
        </p>
      </div>
      <PanelFooter
        panelId={props.panelId}
        onCancel={() => close(props.panelId)}
        primary={
          <span title={blockText ?? undefined} className="inline-flex">
            <Button loading={busy} disabled={blockText !== null || busy} onClick={() => void submit()} data-answers-turn-on="">
              <Trans>Turn on AI answers</Trans>
            </Button>
          </span>
        }
      />
    </>
  );
}
