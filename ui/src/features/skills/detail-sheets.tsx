// Opening the sheets that the skills sheet leads to, each on the one it came
// from. The skills sheet opens them through this hook, so it needs nothing
// from the registry that opens the skills sheet itself.
import { useLingui } from "@lingui/react/macro";
import { useMemo } from "react";
import { useProjectPanels } from "../projects/panel-context";
import { ExportSheet } from "./ExportSheet";
import { ImportReviewSheet } from "./ImportSheets";
import { InstructionsEditor } from "./InstructionsEditor";
import { NewSkillSheet } from "./NewSkillSheet";
import { ProposalReviewSheet, type ProposalRef } from "./ProposalReview";
import { SkillDetails } from "./SkillDetails";
import type { Origin, Scope, SkillsPlace } from "./types";

export function useSkillDetailSheets(place: SkillsPlace) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  return useMemo(
    () => ({
      instructions: (scope: Scope, parentId: string) =>
        openPanel(
          () => (scope === "personal" ? t`Instructions for all projects` : t`Instructions for this project`),
          (id) => <InstructionsEditor panelId={id} place={place} scope={scope} />,
          parentId,
          600,
          `skills-instructions:${place.projectId}:${scope}`,
        ),
      newSkill: (parentId: string) => openPanel(() => t`New skill`, (id) => <NewSkillSheet panelId={id} place={place} />, parentId, 480),
      skill: (origin: Origin, name: string, parentId?: string) =>
        openPanel(() => name, (id) => <SkillDetails panelId={id} place={place} origin={origin} name={name} />, parentId, 560, `skill:${place.projectId}:${origin}:${name}`),
      review: ({ name, ...proposal }: ProposalRef, parentId?: string) =>
        openPanel(
          () => t`Review “${name}”`,
          (id) => <ProposalReviewSheet panelId={id} place={place} proposal={{ ...proposal, name }} />,
          parentId,
          600,
          `skill-review:${proposal.sessionId}:${proposal.viewId}`,
        ),
      export: (parentId: string) => openPanel(() => t`Export agent configuration`, (id) => <ExportSheet panelId={id} place={place} />, parentId, 480),
      importReview: (token: string, fileName: string, parentId: string) =>
        openPanel(() => t`Import ${fileName}`, (id) => <ImportReviewSheet panelId={id} place={place} token={token} fileName={fileName} />, parentId, 560),
    }),
    [openPanel, place.userId, place.projectId, place.projectName, t],
  );
}

export type SkillDetailSheets = ReturnType<typeof useSkillDetailSheets>;
