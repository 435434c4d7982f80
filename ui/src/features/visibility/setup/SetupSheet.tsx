// "Set up Visibility": turns a project's visibility work on in one step: the
// weekly audit automation (and the AI answers check), the website when the
// project has none, the site folder, and the first runs at once.
import { useMemo, useState } from "react";
import { t } from "@lingui/core/macro";
import { Trans } from "@lingui/react/macro";
import { Button, Checkbox, Field, Input, Notice, Skeleton, Switch, WebsiteRow, addressHost } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { commandErrorText } from "../../../app/helpers";
import { useRequestContext, type WorkspaceRecord } from "../../../app/RequestContext";
import { inDesktopApp } from "../../../api/visibility";
import { relativeTime } from "../../../i18n/formats";
import { agentName } from "../../automations/run-texts";
import { AgentPicker } from "../../automations/AgentPicker";
import type { AutomationAgent } from "../../automations/records";
import { nextSlot } from "../../automations/schedule";
import { scheduleText } from "../../automations/texts";
import { runNow as startAutomation } from "../../automations/scheduler";
import { automationStore } from "../../automations/store";
import { defaultAgent } from "../../automations/agents";
import { useAgents } from "../../automations/useAgents";
import { lastUsedCli } from "../../sessions/workspace/choices";
import { useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { latestProjectRecord, normalizeWebAddress, projectErrorMessage, readProjectRecord, type ProjectRecord } from "../../projects/records";
import { SiteFolderField, type FolderValue } from "../audit/SiteFolderField";
import { slotTime } from "../audit/texts";
import { configuredFolder } from "../page/folder-choice";
import type { PageActions } from "../page/actions";
import { useAuditData } from "../page/useAuditData";
import { ANSWERS_SCHEDULE, AUDIT_SCHEDULE, answersPrompt, auditPrompt, setUpAudit } from "../setup-flows";
import { conflictLatest, settingsBody } from "../answers-settings";
import { QuestionsEditor } from "../answers/QuestionsEditor";
import { useQuestionEditor } from "../answers/useQuestionEditor";
import { clockText } from "../../automations/texts";
import { loadAnswers, loadAssistants, loadVisibilityState, useAnswers, useAssistants, type Fetcher } from "../stores";
import { checkWebsite, setupNotice, type FirstRun } from "./setup-outcome";
import { setupServices } from "./setup-services";

interface Props {
  panelId: string;
  project: ProjectRecord;
  userId: string;
  fetcher: Fetcher;
  actions: PageActions;
}

export function SetupSheet({ panelId, project: opened, userId, fetcher, actions }: Props) {
  const { close } = useProjectPanels();
  const { request, records, remember } = useRequestContext();
  const project = (records.get(opened.id) as unknown as ProjectRecord | undefined) ?? opened;
  const desktop = inDesktopApp();
  const data = useAuditData(project.id, userId, fetcher);
  const { state, automations } = data;
  const { agents, scanning } = useAgents();
  const assistants = useAssistants();
  const [website, setWebsite] = useState("");
  const [websiteError, setWebsiteError] = useState("");
  const [folder, setFolder] = useState<FolderValue>(() => configuredFolder(state));
  const [agent, setAgent] = useState<AutomationAgent | null>(null);
  const [agentError, setAgentError] = useState("");
  const [runFirst, setRunFirst] = useState(true);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [error, setError] = useState("");
  const [now] = useState(() => Date.now());
  const [answersChoice, setAnswersChoice] = useState<boolean | null>(null);
  const [questionsError, setQuestionsError] = useState("");
  const answersRead = useAnswers(project.id, fetcher);

  const chosenAgent = agent ?? defaultAgent(agents, lastUsedCli());
  const hasWebsite = (project.website ?? "").trim() !== "";
  const folderChanged = folder.path !== (state?.config?.siteFolder ?? null);
  useUnsavedGuard(panelId, () => !done && !busy && (website.trim() !== "" || folderChanged || agent !== null || editor.state.touched || answersChoice !== null));

  const anyCredential = assistants.list.some((a) => a.available && a.credential !== "");
  const answersSetUp = !!state?.config?.answersAutomationId;
  const answersOffered = desktop && anyCredential && !answersSetUp;
  const answersOn = answersOffered && answersChoice !== false;
  const editor = useQuestionEditor({
    projectId: project.id,
    brand: { name: project.name, website: project.website || undefined, audience: project.audience || undefined, description: project.description || undefined, voice: project.voice || undefined },
    website: project.website ?? "",
    settings: { status: answersRead.status, settings: answersRead.settings },
    choices: assistants.status === "ready" ? assistants.list : undefined,
    savedAssistants: state?.config?.assistants ?? [],
    allowDrafting: answersOn,
  });
  const drafting = editor.state.source === "drafting";
  const next = nextSlot(AUDIT_SCHEDULE, now);
  // A date: the distance follows it on its own.
  const nextText = next !== null ? slotTime(next, now) : "";
  const nextIn = next !== null ? relativeTime(next, now) : "";
  const answersNext = nextSlot(ANSWERS_SCHEDULE, now);
  const answersAt = answersNext !== null ? clockText(answersNext) : "";
  const host = addressHost(hasWebsite ? project.website : website) || project.name;
  const folderExists = !!folder.path && folder.inspection?.exists !== false;

  const services = useMemo(() => setupServices({ request, remember, project, userId }), [request, remember, project, userId]);

  const blocked = !desktop ? t`Audits run in the desktop app.` : answersOn && drafting ? t`Waiting for the questions. Skip drafting to write them yourself.` : "";

  const submit = async () => {
    if (busy || blocked) return;
    setError("");
    setConflict(false);
    let site = project.website ?? "";
    if (!hasWebsite) {
      const checked = checkWebsite(website, normalizeWebAddress);
      if ("error" in checked) return setWebsiteError(checked.error);
      site = checked.value;
      setWebsite(site);
      setWebsiteError("");
    }
    if (!chosenAgent) return setAgentError(t`Pick an agent to run it.`);
    if (!agents.available(chosenAgent.kind)) {
      const name = agentName({ agent: chosenAgent });
      return setAgentError(t`${name} isn’t on this computer anymore. Pick another agent, or install it and Rescan.`);
    }
    setAgentError("");
    if (folder.error && !folder.path) return;
    let answers: { settings: ReturnType<typeof settingsBody>; assistants: string[]; runNow: boolean } | undefined;
    if (answersOn) {
      const questions = editor.flush();
      if (!questions) return;
      if (questions.length === 0) return setQuestionsError(t`Add at least one buyer question, or turn AI answers off.`);
      if (editor.askingNow.length === 0) return setQuestionsError(t`Pick at least one assistant to ask, or turn AI answers off.`);
      setQuestionsError("");
      const { state: form } = editor;
      answers = { settings: settingsBody(form.version, questions, form.competitors, form.names, project.name), assistants: editor.askingNow, runNow: runFirst };
    }
    setBusy(true);
    await automationStore.load(userId).catch(() => undefined);
    const linkedId = state?.config?.automationId;
    const held = automationStore.snapshot(userId).automations;
    const linked = linkedId ? held.find((a) => a.id === linkedId) : undefined;
    const linkedAnswersId = state?.config?.answersAutomationId;
    const linkedAnswers = linkedAnswersId ? held.find((a) => a.id === linkedAnswersId) : undefined;
    let auditRun: FirstRun = { asked: false };
    let answersRun: FirstRun = { asked: false };
    let auditId = "";
    const result = await setUpAudit(
      {
        ...services,
        linked,
        linkedAnswers,
        createAutomation: async (draft) => {
          const made = await automationStore.create(userId, draft);
          if (!auditId) auditId = made.id;
          return made;
        },
        runNow: async (id) => {
          const first: FirstRun = { asked: true };
          if (id === auditId) auditRun = first;
          else answersRun = first;
          try {
            first.run = await startAutomation(id);
          } catch (failure) {
            first.error = failure;
          }
        },
      },
      { project: { id: project.id, name: project.name, website: project.website ?? "" }, website: site, siteFolder: folder.path, agent: chosenAgent, runNow: runFirst, answers },
    );
    setBusy(false);
    if (!result.ok) {
      if (result.step === "linked") {
        await loadVisibilityState(project.id);
        setDone(true);
        close(panelId);
        actions.say(t`The weekly audit is already on`);
        return;
      }
      if (result.step === "website" && result.conflict) return setConflict(true);
      if (result.step === "settings" && result.conflict) {
        const latest = conflictLatest(result.error);
        if (latest) editor.dispatch({ type: "flag", settings: latest });
        return;
      }
      // The website goes into the brand context: its failures read as the
      // project editor's do.
      setError(result.step === "website" ? projectErrorMessage(result.error) : commandErrorText(result.error));
      return;
    }
    await loadVisibilityState(project.id);
    if (answers) void loadAnswers(project.id, fetcher, true);
    setDone(true);
    close(panelId);
    const sessionId = auditRun.run?.sessionId ?? answersRun.run?.sessionId;
    actions.say(setupNotice(!!answers, auditRun, answersRun, runFirst ? "" : nextText), sessionId ? { label: t`Open session`, run: () => actions.openSession(sessionId) } : undefined);
  };

  const reloadProject = async () => {
    try {
      const fresh = readProjectRecord(await request(`/projects/${encodeURIComponent(project.id)}`));
      if (fresh) remember(fresh as unknown as WorkspaceRecord);
      setConflict(false);
    } catch (failure) {
      const latest = latestProjectRecord(failure);
      if (latest) remember(latest as unknown as WorkspaceRecord);
      setError(projectErrorMessage(failure));
    }
  };

  const projectName = project.name;
  return (
    <div className="flex flex-1 flex-col" data-visibility-setup="">
      <div className="p-5">
        <div className="flex flex-col gap-5" data-visibility-setup-form="">
          {conflict && (
            <Notice
              tone="warn"
              title={t`Brand context changed elsewhere`}
              action={
                <Button size="small" type="outlined" onClick={() => void reloadProject()}>
                  {t`Reload`}
                </Button>
              }
            >
              {t`${projectName} was edited somewhere else since you opened this. Reload it and press Turn on again; your choices here are kept.`}
            </Notice>
          )}
          {error && (
            <Notice tone="bad" title={answersOn ? t`Couldn’t turn on Visibility` : t`Couldn’t turn on the weekly audit`} role="alert">
              {error}
            </Notice>
          )}
          {hasWebsite ? (
            <WebsiteRow website={project.website} />
          ) : (
            <Field id={`${panelId}-website`} label={t`Website`} error={websiteError || undefined} description={t`${projectName}’s brand context has no website yet. It’s saved there, so your agents use it too.`}>
              <Input id={`${panelId}-website`} value={website} placeholder="example.com" disabled={busy} onChange={(event) => setWebsite(event.target.value)} />
            </Field>
          )}
          <Field id={`${panelId}-agent`} label={t`Agent`} error={agentError || undefined}>
            <AgentPicker
              id={`${panelId}-agent`}
              value={chosenAgent}
              agents={agents}
              lastCli={lastUsedCli()}
              scanning={scanning}
              error={agentError || undefined}
              onChange={setAgent}
              openProviders={actions.openProviders}
            />
          </Field>
          <section className="flex flex-col gap-1">
            <span className="text-[13px] font-medium">{t`When`}</span>
            <span className="text-[13px]">{scheduleText(AUDIT_SCHEDULE, now)}</span>
            {next !== null && (
              <span className="text-xs text-faint" data-setup-next="">
                {answersOn ? (
                  <Trans>
                    Next audit <b>{nextText}</b>, AI answers at {answersAt} · {nextIn}
                  </Trans>
                ) : (
                  <Trans>
                    Next audit <b>{nextText}</b> · {nextIn}
                  </Trans>
                )}
              </span>
            )}
          </section>
          <section className="flex flex-col gap-3">
            <div className="flex flex-col gap-0.5">
              <h3 className="m-0 text-[15px] font-semibold">{t`Site audit`}</h3>
              <span className="text-[13px] text-muted">{t`Scores, findings and fixes for ${host}`}</span>
            </div>
            <SiteFolderField value={folder} onChange={setFolder} disabled={busy} />
            <div className="flex flex-col gap-0.5 rounded-lg border border-border p-3 text-[13px]">
              <span className="font-medium">{t`What you get`}</span>
              {folderExists ? (
                <>
                  <span className="font-medium">{t`A report, and fixes prepared for you`}</span>
                  <span className="text-muted">
                    {t`Scores, findings and suggestions. The agent also prepares fixes; you accept or decline each one on the Visibility page. Your live site never changes; deploying stays with you.`}
                  </span>
                </>
              ) : (
                <>
                  <span className="font-medium">{t`A report`}</span>
                  <span className="text-muted">{t`Scores, findings and suggestions. Nothing is changed anywhere.`}</span>
                  <span className="text-faint">{t`Add your site folder to get fixes prepared too.`}</span>
                </>
              )}
            </div>
          </section>
          <section className="flex flex-col gap-2">
            <div className="flex items-center gap-3">
              <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                <h3 className="m-0 text-[15px] font-semibold">{t`AI answers`}</h3>
                <span className="text-[13px] text-muted">{anyCredential ? t`Ask AI assistants your buyer questions` : t`Needs an AI provider`}</span>
              </div>
              <Switch on={answersOn} disabled={!answersOffered || busy} onChange={setAnswersChoice} label={t`AI answers`} />
            </div>
            {!desktop ? (
              <p className="m-0 text-[13px] text-muted">{t`AI answers is set up in the desktop app, where your AI provider keys are.`}</p>
            ) : assistants.status === "loading" ? (
              <Skeleton className="h-16 w-full" />
            ) : assistants.status === "error" ? (
              <Notice tone="warn" title={t`Your AI providers couldn’t be read`} action={<Button size="small" type="outlined" onClick={() => void loadAssistants()}>{t`Retry`}</Button>}>
                {assistants.error}
              </Notice>
            ) : answersSetUp ? (
              <p className="m-0 text-[13px] text-muted">{t`AI answers is already set up on this computer. Its section on the Visibility page keeps its settings.`}</p>
            ) : !anyCredential ? (
              <Notice
                tone="info"
                action={
                  <Button size="small" type="outlined" onClick={actions.openProviders}>
                    {t`Set up in AI providers`}
                  </Button>
                }
              >
                {t`The site audit can still be turned on now. AI answers waits in its section until a provider is set up.`}
              </Notice>
            ) : answersOn ? (
              <div className="flex flex-col gap-2">
                <QuestionsEditor
                  questions={editor.state.questions}
                  drafting={drafting ? editor.state.by : null}
                  edit={editor.edit}
                  onEdit={editor.setEdit}
                  onChange={(questions) => editor.dispatch({ type: "questions", questions })}
                  onSkipDrafting={editor.skip}
                />
                {questionsError && (
                  <span className="text-[13px] text-bad" role="alert">
                    {questionsError}
                  </span>
                )}
              </div>
            ) : (
              <p className="m-0 text-[13px] text-muted">{t`AI answers stays off. Its section on the Visibility page lets you set it up later, with your questions drafted again.`}</p>
            )}
          </section>
          <div className="flex flex-col gap-1">
            <Checkbox checked={runFirst} disabled={busy} onCheckedChange={(value) => setRunFirst(value === true)} label={answersOn ? t`Run the first checks now` : t`Run the first audit now`} />
            <span className="text-xs text-faint">
              {!runFirst
                ? t`Your first scores arrive after the audit on ${nextText}.`
                : answersOn
                  ? t`The audit takes about 15 minutes and AI answers about 5, each in a new session. You can keep working.`
                  : t`Takes about 15 minutes in a new session. You can keep working.`}
            </span>
          </div>
          <details className="rounded-lg border border-border px-3 py-2 text-[13px]">
            <summary className="cursor-pointer">
              <span className="font-medium">{t`What the agent is asked`}</span> <span className="text-xs text-faint">{t`Written for you. Nothing to fill in.`}</span>
            </summary>
            <pre className="mt-2 whitespace-pre-wrap rounded bg-sunk p-2 text-xs">{auditPrompt(project.id)}</pre>
            {answersOn && <pre className="mt-2 whitespace-pre-wrap rounded bg-sunk p-2 text-xs">{answersPrompt(project.id)}</pre>}
            <p className="m-0 mt-2 text-xs text-faint">
              {answersOn
                ? t`You don’t need to change them. After setup they are the “Visibility audit” and “Visibility AI answers” automations, where you can edit their schedule, agent and prompt.`
                : t`You don’t need to change it. After setup it is the “Visibility audit” automation, where you can edit its schedule, agent and prompt.`}
            </p>
          </details>
          {automations.status === "error" && <span className="sr-only">{t`Automations couldn’t be read on this computer.`}</span>}
        </div>
      </div>
      {/* In sight however long the form: the button never waits below the sheet's edge. */}
      <SheetFooter className="flex-col gap-2">
        <span className="text-xs text-faint">
          {answersOn
            ? t`Runs on this computer while pellora is open. A missed check shows on the Visibility page.`
            : t`Runs on this computer while pellora is open. A missed audit shows on the Visibility page.`}
        </span>
        <span className="self-start" title={blocked || undefined}>
          <Button disabled={busy || !!blocked} loading={busy} onClick={() => void submit()} data-setup-submit="">
            {answersOn ? t`Turn on Visibility` : t`Turn on weekly audit`}
          </Button>
        </span>
      </SheetFooter>
    </div>
  );
}
