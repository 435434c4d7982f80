// Where a publication opens: its sheet, keyed by the publication, so that
// opening it twice brings the open one forward.
import { t as translate } from "@lingui/core/macro";
import type { useProjectPanels } from "../../projects/panel-context";
import { PublicationSheet } from "./PublicationSheet";

type Panels = ReturnType<typeof useProjectPanels>;

export function openPublication({ openPanel, close }: Pick<Panels, "openPanel" | "close">, publicationId: string, projectName: string, parentId?: string) {
  openPanel(() => translate`Publication`, (id) => <PublicationSheet publicationId={publicationId} projectName={projectName} close={() => close(id)} panelId={id} />, parentId, 520, `publication:${publicationId}`);
}
