// Opening the skills sheets as project panels, each on the one it came from.
import { useLingui } from "@lingui/react/macro";
import { useMemo } from "react";
import { useProjectPanels } from "../projects/panel-context";
import { useSkillDetailSheets } from "./detail-sheets";
import { SkillsSheet } from "./SkillsSheet";
import type { SkillsPlace } from "./types";

export function useSkillSheets(place: SkillsPlace) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  const details = useSkillDetailSheets(place);
  return useMemo(
    () => ({
      main: () => openPanel(() => t`Skills and instructions`, (id) => <SkillsSheet panelId={id} place={place} />, undefined, 520, `skills:${place.projectId}`),
      ...details,
    }),
    [openPanel, details, place.userId, place.projectId, place.projectName, t],
  );
}
