// The AI answers sheets inside the frame's sheets, for screen tests
// (gallery.html#visibility-answers): the test puts a saved check, the answers
// settings and the answers the backend gives to saves in the page before it
// loads; saves are recorded for the test to read.
import { useState } from "react";
import { RequestProvider } from "../app/RequestContext";
import { ApiError } from "../api/client";
import { StackSheet } from "../kit/sheets/StackSheet";
import { ProjectPanels } from "../features/projects/ProjectPanels";
import { useProjectPanels } from "../features/projects/panel-context";
import type { SavedCheck } from "../features/visibility/answers-breakdown";
import type { AnswersSettings } from "../features/visibility/answers-settings";
import { QUESTION_SHEET, QuestionSheet, type QuestionSheetData } from "../features/visibility/answers/QuestionSheet";
import { ANSWERS_SETTINGS_SHEET, AnswersSettingsSheet, type AnswersSettingsData } from "../features/visibility/answers/AnswersSettingsSheet";
import type { LiveValue } from "../features/visibility/answers/live-value";
import { ANSWERS_SETUP_SHEET, AnswersSetupSheet, type AnswersSetupData } from "../features/visibility/answers/AnswersSetupSheet";
import type { AssistantChoice } from "../api/visibility";
import type { Automation } from "../features/automations/records";

const SIGN_IN = { accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000, user: { id: "u1", email: "person@example.test" } };

interface Given {
  newest: SavedCheck;
  settings: AnswersSettings;
  // Answers to the next saves: settings, or {conflict: newer settings} for a 409.
  saves: ({ settings: AnswersSettings } | { conflict: AnswersSettings })[];
  saved: unknown[];
  // For the setup sheet (with a stand-in bridge): the assistants, and the calls its services got.
  choices?: AssistantChoice[];
  calls?: { name: string; args: unknown }[];
}

const given = () => (window as unknown as { __answersDemo: Given }).__answersDemo;
const fixed = <T,>(value: () => T): LiveValue<T> => ({ get: value, subscribe: () => () => {} });

let questionData: QuestionSheetData | null = null;
const questionLive = fixed(() => (questionData ??= { newest: given().newest, earlier: undefined, settings: given().settings, chosen: [], failed: false, loading: false, nextSlot: null, askedNow: false }));
let settingsData: AnswersSettingsData | null = null;
const settingsLive = fixed(
  () =>
    (settingsData ??= { status: "ready", settings: given().settings, choices: undefined, answersAutomationId: null, savedAssistants: [], configKnown: false, suggestions: given().newest.answers.suggested, nextSlot: null }),
);

let setupData: AnswersSetupData | null = null;
const setupLive = fixed(
  () =>
    (setupData ??= {
      settings: { status: "ready", settings: { version: 0, questions: [], competitors: [], names: [] } },
      choices: given().choices,
      choicesFailed: false,
      savedAssistants: [],
      auditAgent: null,
      auditOn: false,
    }),
);
const record = async <T,>(name: string, args: unknown, answer: T): Promise<T> => {
  (given().calls ??= []).push({ name, args });
  return answer;
};

function Page() {
  const { openPanel } = useProjectPanels();
  const [said, setSaid] = useState("");
  const openQuestion = (questionId: string) =>
    openPanel(
      () => "Buyer question",
      () => <QuestionSheet questionId={questionId} product="Acme Tea" desktop={false} data={questionLive} onRetry={() => {}} onOpenSession={() => {}} onEditQuestion={() => {}} onFix={() => {}} />,
      undefined,
      QUESTION_SHEET.width,
      QUESTION_SHEET.key(questionId),
    );
  const openSettings = () =>
    openPanel(
      () => "AI answers settings",
      (panelId) => (
        <AnswersSettingsSheet
          panelId={panelId}
          productName="Acme Tea"
          website="https://acme.test"
          desktop={false}
          data={settingsLive}
          services={{
            async save(body) {
              given().saved.push(body);
              const next = given().saves.shift();
              if (next && "conflict" in next) throw new ApiError(409, { error: "conflict", details: { latest: next.conflict } });
              return next?.settings ?? given().settings;
            },
            answersSet: async () => null,
            refresh: async () => {},
            retry: () => {},
            turnOff: async () => {},
            askNow: () => {},
            say: setSaid,
          }}
        />
      ),
      undefined,
      ANSWERS_SETTINGS_SHEET.width,
      ANSWERS_SETTINGS_SHEET.key,
    );
  const openSetup = () =>
    openPanel(
      () => "Set up AI answers",
      (panelId) => (
        <AnswersSetupSheet
          panelId={panelId}
          project={{ id: "p1", name: "Acme Tea", website: "https://acme.test", audience: "office managers." }}
          desktop
          data={setupLive}
          services={{
            linked: undefined,
            linkedAnswers: undefined,
            saveWebsite: (website) => record("saveWebsite", website, null),
            saveSettings: (body) => record("saveSettings", body, { ...body, updatedAt: "2026-03-09T09:00:00Z" }),
            createAutomation: (draft) => record("createAutomation", draft, { id: "a1", ...draft } as unknown as Automation),
            removeAutomation: (id) => record("removeAutomation", id, null),
            answersSet: (projectId, automationId, assistants) => record("answersSet", { projectId, automationId, assistants }, null),
            configSet: (projectId, automationId, siteFolder) => record("configSet", { projectId, automationId, siteFolder }, null),
            runNow: (automationId) => record("runNow", automationId, null),
          }}
          refresh={async () => {}}
          retryChoices={() => {}}
          openProviders={() => {}}
          openSession={() => {}}
          say={setSaid}
        />
      ),
      undefined,
      ANSWERS_SETUP_SHEET.width,
      ANSWERS_SETUP_SHEET.key,
    );
  return (
    <div className="flex flex-col gap-3 p-6">
      <button type="button" className="self-start rounded border border-border px-3 py-1" onClick={openSetup}>
        Set up AI answers
      </button>
      <button type="button" className="self-start rounded border border-border px-3 py-1" onClick={() => openQuestion(given().newest.answers.questions[0]!.id)}>
        Open question
      </button>
      <button type="button" className="self-start rounded border border-border px-3 py-1" onClick={openSettings}>
        Answers settings
      </button>
      <p data-demo-notice="">{said}</p>
    </div>
  );
}

export function VisibilityAnswersDemo() {
  return (
    <RequestProvider session={SIGN_IN} paused={false} onSessionExpired={() => {}}>
      <StackSheet isMobile={false} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
        <ProjectPanels>
          <Page />
        </ProjectPanels>
      </StackSheet>
    </RequestProvider>
  );
}
