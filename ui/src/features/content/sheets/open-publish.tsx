// The publish sheet of a post, opened from the post, its check or the post picker.
import { rememberPlace } from "../../../data/ui-state-keys";
import type { useProjectPanels } from "../../projects/panel-context";
import type { ContentRecord } from "../content-records";
import { PublishSheet, publishSheetTitle } from "../../publishing/send/PublishSheet";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

// Opened from the post, the post's last place remembers that its publish sheet was open.
export function openPublish(openPanel: OpenPanel, userId: string, record: ContentRecord, parentId?: string, fromPost = true) {
  if (fromPost) rememberPlace(userId, { postId: record.id, publish: true });
  openPanel(publishSheetTitle, (id) => <PublishSheet panelId={id} contentId={record.id} projectId={record.projectId} />, parentId, 520, `publish:${record.id}`);
}
