// The AI answers half of the Visibility page: its model and pieces drawn
// from the shared stores, with the page's actions, and its two sheets.
import { useCallback, useMemo, useRef } from "react";
import { t } from "@lingui/core/macro";
import { inDesktopApp, visibilityCommands } from "../../../api/visibility";
import { fullTime, listTime } from "../../../i18n/formats";
import { nextSlotText, slotTime } from "../audit/texts";
import type { ProjectRecord } from "../../projects/records";
import { useProjectPanels } from "../../projects/panel-context";
import { agentName, reasonText } from "../../automations/run-texts";
import { nextRun } from "../../automations/schedule";
import { scheduleText } from "../../automations/texts";
import { runNow as startAutomation } from "../../automations/scheduler";
import { automationStore } from "../../automations/store";
import { assistantRows, questionRows, untrackedSuggestions } from "../answers-breakdown";
import { chosenAssistants, readSavedAnswersSettings, type AnswersSettings, type settingsBody } from "../answers-settings";
import { answersSectionModel, askedByRunningCheck, askRefusal, askRefusalText } from "../answers-status";
import { AnswersSection } from "../answers/AnswersSection";
import { ANSWERS_SETTINGS_SHEET, AnswersSettingsSheet, type AnswersSettingsData } from "../answers/AnswersSettingsSheet";
import { askNow, resumeAnswers } from "../answers/ask-now";
import { useAnswersRefresh } from "../answers/useAnswersRefresh";
import { QUESTION_SHEET, QuestionSheet, type QuestionSheetData } from "../answers/QuestionSheet";
import { MENTION_RATE_SHEET, MentionRateSheet, type MentionRateData } from "../answers/MentionRateSheet";
import { ANSWERS_SETUP_SHEET, AnswersSetupSheet, type AnswersSetupData } from "../answers/AnswersSetupSheet";
import { setupServices } from "../setup/setup-services";
import { useRequestContext } from "../../../app/RequestContext";
import { turnAnswersOff } from "../setup-flows";
import { missedTimes } from "../trend";
import { askBoundsOf, loadAskBounds, loadAssistants, loadVisibilityState, setCachedAnswersSettings, useAskBounds, useAsking, useAssistants, useVisibilityState, type Answers, type Fetcher } from "../stores";
import { answersOf, answersStore, loadAnswers } from "../stores/answers";
import { assistantsRead, subscribeAssistants } from "../stores/assistants";
import { subscribeVisibilityState, visibilityStateOf } from "../stores/visibility-state";
import type { PageActions } from "./actions";
import { useAutomations } from "./useAuditData";
import type { ApiOptions } from "../../../api/client";

interface Props {
  project: ProjectRecord;
  userId: string;
  fetcher: Fetcher;
  // Read by the page from its first moment, beside the audit's stores.
  answers: Answers;
  request: <T = unknown>(path: string, options?: ApiOptions) => Promise<T>;
  actions: PageActions;
}

// The sentences it fills say "at {when}": a date and time, not a distance.

export function AnswersHalf({ project, userId, fetcher, answers, request, actions }: Props) {
  const desktop = inDesktopApp();
  const { openPanel } = useProjectPanels();
  const { remember } = useRequestContext();
  const state = useVisibilityState(project.id);
  const asking = useAsking(project.id);
  const assistants = useAssistants();
  const bounds = useAskBounds(project.id);
  const automations = useAutomations(userId);
  const config = state.state?.config ?? null;
  const automationId = config?.answersAutomationId ?? null;
  const automation = automationId ? automations.automations.find((a) => a.id === automationId) : undefined;
  const runs = useMemo(
    () => (automationId ? automations.runs.filter((r) => r.automationId === automationId).sort((a, b) => b.createdAt - a.createdAt) : []),
    [automations.runs, automationId],
  );
  const checks = answers.status === "ready" || answers.items.length > 0 ? answers.items : undefined;
  const choices = assistants.status === "ready" ? assistants.list : undefined;
  const chosen = chosenAssistants(config?.assistants ?? [], assistants.list);
  const website = project.website ?? "";
  const refusal = askRefusal(bounds, automation, website, chosen, choices);
  const model = answersSectionModel({
    config,
    automation,
    runs,
    checks,
    settings: answers.settings,
    asking,
    automationsUnreadable: automations.status === "error",
    desktop,
    configLoaded: state.status === "ready",
    checksFailed: answers.status === "error",
    newestFull: answers.latest ?? undefined,
    refusal,
  });
  // Read again by an open question's sheet whenever its stores change.
  const askedNow = askedByRunningCheck(model.status, asking, model.run, answers.settings);
  const askedNowRead = useRef(askedNow);
  askedNowRead.current = askedNow;
  const reloadAnswers = useCallback(() => void loadAnswers(project.id, fetcher, true), [project.id, fetcher]);
  const latestRun = automations.status === "ready" && state.status === "ready" ? { automationId, endedAt: runs[0]?.endedAt ?? null } : undefined;
  useAnswersRefresh({ latestRun, asking, running: model.status === "running" }, reloadAnswers);
  const rows = useMemo(() => assistantRows(answers.items, answers.latest ?? undefined), [answers.items, answers.latest]);
  const newestAt = answers.latest?.auditedAt ?? null;
  const next = automation ? nextRun(automation, Date.now()) : null;
  const missed = useMemo(() => missedTimes(runs), [runs]);
  const usable = assistants.list.filter((a) => a.available && a.credential !== "");
  const toAsk = chosen.map((id) => ({ id, mode: assistants.list.find((a) => a.id === id)?.mode ?? ("web" as const) }));
  const product = project.name;
  // The answers card and notices edit the answers check's own automation, not the audit's.
  const editAnswersAutomation = () => {
    if (automationId) actions.editAutomationOf(automationId);
  };

  const settingsData = (): AnswersSettingsData => {
    const held = answersOf(project.id);
    const read = assistantsRead();
    const cfg = visibilityStateOf(project.id).state?.config ?? null;
    const linked = linkedNow(cfg?.answersAutomationId).automation;
    return {
      status: held.status,
      settings: held.settings,
      choices: read.status === "ready" ? read.list : undefined,
      answersAutomationId: cfg?.answersAutomationId ?? null,
      savedAssistants: cfg?.assistants ?? [],
      configKnown: visibilityStateOf(project.id).status === "ready",
      suggestions: held.latest ? untrackedSuggestions(held.latest, held.settings?.names ?? []) : [],
      nextSlot: linked ? nextRun(linked, Date.now()) : null,
      scheduleAndAgent: linked ? `${scheduleText(linked.schedule)} · ${agentName(linked)}` : null,
      checkCount: held.items.length,
      askedIds: held.latest?.answers.questions.map((q) => q.id) ?? [],
    };
  };
  const subscribeAll = (listener: () => void) => {
    const stops = [answersStore.subscribe(listener), subscribeAssistants(listener), subscribeVisibilityState(listener), automationStore.subscribe(listener)];
    return () => stops.forEach((stop) => stop());
  };
  // The sheets read a new value only when something changed, so that their
  // store reads stay stable between changes.
  const cached = <T,>(make: () => T) => {
    let key: unknown[] = [];
    let value: T;
    return () => {
      const now = [answersOf(project.id), assistantsRead(), visibilityStateOf(project.id), automationStore.snapshot(userId)];
      if (now.some((part, i) => part !== key[i])) {
        key = now;
        value = make();
      }
      return value;
    };
  };

  const openSettings = () =>
    openPanel(
      () => t`AI answers settings`,
      (panelId) => (
        <AnswersSettingsSheet
          panelId={panelId}
          productName={product}
          website={website}
          desktop={desktop}
          data={{ subscribe: subscribeAll, get: cached(settingsData) }}
          services={{
            save: async (body: ReturnType<typeof settingsBody>) => {
              const saved = await request<AnswersSettings>(`/projects/${encodeURIComponent(project.id)}/visibility/answers/settings`, {
                method: "PUT",
                body: JSON.stringify(body),
                read: readSavedAnswersSettings,
              });
              setCachedAnswersSettings(project.id, saved);
              return saved;
            },
            answersSet: (id, list) => visibilityCommands.answersSet(project.id, id, list),
            refresh: () => loadVisibilityState(project.id),
            retry: () => void loadAnswers(project.id, fetcher, true),
            turnOff: (list) =>
              turnAnswersOff(
                { removeAutomation: (id) => automationStore.remove(userId, id), answersSet: visibilityCommands.answersSet },
                project.id,
                automation,
                list,
              ),
            editAutomation: editAnswersAutomation,
            askNow: ask,
            openProviders: actions.openProviders,
            say: actions.say,
          }}
        />
      ),
      undefined,
      ANSWERS_SETTINGS_SHEET.width,
      ANSWERS_SETTINGS_SHEET.key,
    );

  const openQuestion = (questionId: string) =>
    openPanel(
      () => answersOf(project.id).settings?.questions.find((q) => q.id === questionId)?.text ?? t`Buyer question`,
      () => (
        <QuestionSheet
          questionId={questionId}
          product={product}
          desktop={desktop}
          data={{
            subscribe: subscribeAll,
            get: cached(
              (): QuestionSheetData => {
                const held = answersOf(project.id);
                const cfg = visibilityStateOf(project.id).state?.config ?? null;
                return {
                  newest: held.latest ?? undefined,
                  earlier: held.previous ?? undefined,
                  settings: held.settings,
                  chosen: chosenAssistants(cfg?.assistants ?? [], assistantsRead().list),
                  failed: held.status === "error",
                  loading: held.status === "loading",
                  nextSlot: next,
                  askedNow: askedNowRead.current,
                };
              },
            ),
          }}
          onRetry={() => void loadAnswers(project.id, fetcher, true)}
          onOpenSession={actions.openSession}
          onEditQuestion={openSettings}
          onFix={actions.openProviders}
        />
      ),
      undefined,
      QUESTION_SHEET.width,
      QUESTION_SHEET.key(questionId),
    );

  // The automation the project links for a kind of check, and its runs newest first, as the stores hold them now.
  const linkedNow = (id: string | null | undefined) => {
    const held = automationStore.snapshot(userId);
    return {
      automation: id ? held.automations.find((a) => a.id === id) : undefined,
      runs: id ? held.runs.filter((r) => r.automationId === id).sort((a, b) => b.createdAt - a.createdAt) : [],
    };
  };

  const openRate = () =>
    openPanel(
      () => t`Mention rate`,
      () => (
        <MentionRateSheet
          product={product}
          data={{
            subscribe: subscribeAll,
            get: cached((): MentionRateData => {
              const held = answersOf(project.id);
              const { runs: answersRuns } = linkedNow(visibilityStateOf(project.id).state?.config?.answersAutomationId);
              return {
                checks: held.status === "ready" || held.items.length > 0 ? held.items : undefined,
                failed: held.status === "error",
                newest: held.latest ?? undefined,
                earlier: held.previous ?? undefined,
                missed: missedTimes(answersRuns),
                website,
              };
            }),
          }}
          onRetry={() => void loadAnswers(project.id, fetcher, true)}
          onOpenQuestion={openQuestion}
        />
      ),
      undefined,
      MENTION_RATE_SHEET.width,
      MENTION_RATE_SHEET.key,
    );

  const openAnswersSetup = () => {
    void loadAssistants();
    void automationStore.load(userId);
    openPanel(
      () => t`Set up AI answers`,
      (panelId) => (
        <AnswersSetupSheet
          panelId={panelId}
          project={{ id: project.id, name: project.name, website, audience: project.audience || undefined, description: project.description || undefined, voice: project.voice || undefined }}
          desktop={desktop}
          data={{
            subscribe: subscribeAll,
            get: cached((): AnswersSetupData => {
              const held = answersOf(project.id);
              const read = assistantsRead();
              const cfg = visibilityStateOf(project.id).state?.config ?? null;
              const audit = linkedNow(cfg?.automationId).automation;
              return {
                settings: { status: held.status, settings: held.settings },
                choices: read.status === "ready" ? read.list : undefined,
                choicesFailed: read.status === "error",
                savedAssistants: cfg?.assistants ?? [],
                auditAgent: audit?.agent ?? null,
                auditOn: audit !== undefined,
              };
            }),
          }}
          services={setupServices({ request, remember, project, userId })}
          refresh={() => loadVisibilityState(project.id)}
          retryChoices={() => void loadAssistants()}
          openProviders={actions.openProviders}
          openSession={actions.openSession}
          say={actions.say}
        />
      ),
      undefined,
      ANSWERS_SETUP_SHEET.width,
      ANSWERS_SETUP_SHEET.key,
    );
  };

  const ask = () => {
    if (!automation) return;
    void askNow(
      {
        readBounds: async () => {
          await loadAskBounds(project.id);
          return askBoundsOf(project.id);
        },
        readAssistants: async () => {
          await loadAssistants();
          const read = assistantsRead();
          return read.status === "ready" ? read.list : undefined;
        },
        runNow: startAutomation,
        runReason: reasonText,
        openSession: actions.openSession,
        whenText: slotTime,
      },
      { automation, website, chosen, product },
      actions.say,
    );
  };

  const refusalText = refusal ? askRefusalText(refusal, slotTime, product) : null;
  // Before the first check the saved questions wait for it; while the
  // checks load, nothing is counted yet.
  const questionRowsShown = answers.status === "loading" && !answers.latest ? undefined : questionRows(answers.latest ?? undefined, answers.previous ?? undefined, answers.settings, chosen);
  const runProgress = asking?.state === "running" ? { done: asking.done, total: asking.total } : null;

  return (
    <AnswersSection
      model={model}
      desktop={desktop}
      refusal={refusalText}
      intro={{ productName: product, desktop, usable: (usable.some((a) => a.defaultOn) ? usable.filter((a) => a.defaultOn) : usable).map((a) => a.name), needsProvider: assistants.list.length > 0 && usable.length === 0, onSetUp: openAnswersSetup }}
      notices={{
        run: model.run,
        graceMinutes: automation?.graceMinutes ?? null,
        rateFrom: newestAt,
        newestAt,
        assistants: rows,
        actions: {
          askNow: ask,
          openSession: actions.openSession,
          editAutomation: editAnswersAutomation,
          resume: () => automation && void resumeAnswers(() => automationStore.resume(userId, automation.id), (a) => nextRun(a, Date.now()), slotTime, actions.say),
          setUp: openAnswersSetup,
          retry: () => void automationStore.load(userId, true),
          openProviders: actions.openProviders,
        },
      }}
      rate={{
        productName: product,
        checks,
        failed: answers.status === "error" && !checks,
        status: model.status,
        missed,
        running: model.status === "running",
        progress: runProgress,
        questionCount: answers.settings?.questions.length ?? null,
        assistantsToAsk: chosen.length || null,
        onRetry: answers.reload,
        onOpen: openRate,
      }}
      byAssistant={{
        rows,
        time: asking?.state === "running" ? t`Asking now` : newestAt ? listTime(newestAt) : null,
        asking: asking?.state === "running" ? asking : null,
        toAsk,
        desktop,
        loading: answers.status === "loading" && !checks,
        failed: answers.status === "error" && !checks,
        onRetry: answers.reload,
        onFix: () => actions.openProviders(),
      }}
      weekly={{
        status: model.status,
        desktop,
        run: model.run,
        newestAt,
        everyRefused: rows.length > 0 && rows.every((r) => r.state !== "asked"),
        asking: asking?.state === "running" ? asking : null,
        assistants: rows,
        toAsk: chosen,
        next: next === null ? { value: automation ? t`None` : t`None · turned off` } : { value: nextSlotText(next), detail: fullTime(next) },
        onOpenSession: actions.openSession,
        onEditAutomation: editAnswersAutomation,
      }}
      questions={{
        rows: questionRowsShown,
        latestAt: newestAt,
        nextSlot: next,
        askedNow,
        failed: answers.status === "error" && !answers.settings,
        onRetry: answers.reload,
        onOpen: openQuestion,
        onEditQuestions: openSettings,
      }}
      onOpenSettings={openSettings}
      onAskNow={ask}
    />
  );
}
