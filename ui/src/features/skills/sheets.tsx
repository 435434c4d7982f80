// Opening the skills sheets as project panels, each on the one it came from.
import { useLingui } from "@lingui/react/macro";
import { useMemo } from "react";
import { useProjectPanels } from "../projects/panel-context";
import { useSkillDetailSheets } from "./detail-sheets";
import { SkillsSheet } from "./SkillsSheet";
import type { SkillsPlace } from "./types";

export function useSkillSheets(place: SkillsPlace) {
  const { t } = useLingui();
  const { openPanel, closeKeyed } = useProjectPanels();
  const details = useSkillDetailSheets(place);
  return useMemo(() => {
    const mainKey = `skills:${place.projectId}`;
    const main = () => openPanel(() => t`Skills and instructions`, (id) => <SkillsSheet panelId={id} place={place} />, undefined, 520, mainKey);
    return {
      main,
      toggleMain: () => {
        if (!closeKeyed(mainKey)) main();
      },
      ...details,
    };
  }, [openPanel, closeKeyed, details, place.userId, place.projectId, place.projectName, t]);
}
