// What the Visibility page and every sheet it opens can ask of it; the AI
// answers half and the review use the same actions.
import type { ScoreKind, FindingRow } from "../stores";

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface PageActions {
  say: (text: string, action?: NoticeAction) => void;
  openSession: (sessionId: string) => void;
  openSetup: () => void;
  openSettings: () => void;
  openScore: (kind: ScoreKind) => void;
  openFinding: (row: FindingRow) => void;
  openReview: () => void;
  // The weekly audit's automation in the automations editor.
  editAutomation: () => void;
  // Any automation of the page's (the AI answers check's) in the editor.
  editAutomationOf: (automationId: string) => void;
  runNow: () => void;
  resume: () => void;
  chooseFolder: () => void;
  openProviders: () => void;
  // Automations read again after they couldn't be.
  reloadAutomations: () => void;
}

// What the page needs of the workspace around it.
export interface PageHost {
  openSession: (projectId: string, sessionId: string) => void;
  // Opens the Automations section on its runs, for one automation or all.
  showRuns: (automationId: string | null) => void;
}
