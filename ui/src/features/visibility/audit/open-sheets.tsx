// Opens the Visibility page's side sheets with fixed keys, so that opening
// one that is open brings it forward.
import type { ReactNode } from "react";
import { t } from "@lingui/core/macro";
import type { ProjectPanelsValue } from "../../projects/panel-context";
import type { ProjectRecord } from "../../projects/records";
import { EditorSheet } from "../../automations/EditorSheet";
import { ProvidersPanel } from "../../providers/ProvidersPanel";
import { scoreLabels } from "../../../kit";
import type { FindingRow, Fetcher, ScoreKind } from "../stores";
import type { PageActions, PageHost } from "../page/actions";
import { SetupSheet } from "../setup/SetupSheet";
import { AuditSettingsSheet } from "./AuditSettingsSheet";
import { FindingSheet } from "./FindingSheet";
import { ScoreSheet } from "./ScoreSheet";
import { REVIEW_SHEET, ReviewSheet } from "../review/ReviewSheet";
import { auditSnapshotsOf, auditSnapshotsStore } from "../stores/audit-snapshots";
import { loadVisibilityState, subscribeVisibilityState, visibilityStateOf } from "../stores/visibility-state";

export interface SheetContext {
  project: ProjectRecord;
  userId: string;
  fetcher: Fetcher;
  host: PageHost;
  // The page's actions, read when a sheet is drawn.
  actions: () => PageActions;
}

// The sheets here draw their content edge to edge; the inset is the sheet's.
const inset = (content: ReactNode) => <div className="p-5">{content}</div>;

export function openVisibilitySheets(panels: ProjectPanelsValue, context: SheetContext) {
  const { openPanel } = panels;
  const common = { project: context.project, userId: context.userId, fetcher: context.fetcher };
  const providers = () => openPanel(() => t`AI providers`, () => inset(<ProvidersPanel />), undefined, 600, "visibility-providers");
  return {
    setup: () =>
      // Its own inset: its footer with the button spans the sheet and stays in sight.
      openPanel(() => t`Set up Visibility`, (panelId) => <SetupSheet panelId={panelId} {...common} actions={context.actions()} />, undefined, 500, "visibility-setup"),
    settings: () =>
      openPanel(() => t`Audit settings`, (panelId) => inset(<AuditSettingsSheet panelId={panelId} {...common} actions={context.actions()} />), undefined, 460, "visibility-settings"),
    score: (kind: ScoreKind) =>
      openPanel(() => scoreLabels(kind).label, () => inset(<ScoreSheet kind={kind} {...common} actions={context.actions()} />), undefined, 500, `visibility-score-${kind}`),
    finding: (row: FindingRow) =>
      openPanel(() => row.finding.title, (panelId) => inset(<FindingSheet panelId={panelId} opened={row} {...common} actions={context.actions()} />), undefined, 500, `visibility-finding-${row.key}`),
    review: () => {
      const projectId = context.project.id;
      openPanel(
        () => t`Review proposed changes`,
        (panelId) => (
          <ReviewSheet
            panelId={panelId}
            projectId={projectId}
            state={{ subscribe: subscribeVisibilityState, get: () => visibilityStateOf(projectId) }}
            latestChecks={{ subscribe: auditSnapshotsStore.subscribe, get: () => auditSnapshotsOf(projectId).latest?.checks }}
            refresh={() => loadVisibilityState(projectId)}
            say={context.actions().say}
          />
        ),
        undefined,
        REVIEW_SHEET.width,
        REVIEW_SHEET.key,
      );
    },
    editAutomation: (automationId: string) =>
      openPanel(
        () => t`Edit automation`,
        (panelId) => (
          <EditorSheet
            panelId={panelId}
            userId={context.userId}
            project={{ id: context.project.id, name: context.project.name }}
            automationId={automationId}
            openProviders={providers}
            showRuns={(id) => {
              panels.closeAll();
              context.host.showRuns(id);
            }}
          />
        ),
        undefined,
        500,
        `automation-${automationId}`,
      ),
    providers,
  };
}
