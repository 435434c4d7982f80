// Where the agents' publication requests open: the list of a project's
// requests in a sheet, and one request above it.
import { t as translate } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Button, Notice } from "../../../kit";
import type { useProjectPanels } from "../../projects/panel-context";
import { useAwaitingReviewCount } from "./useAwaitingReviewCount";
import { RequestSheet } from "./RequestSheet";
import { RequestsList } from "./RequestsList";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];
// Opens a publishing job above the given sheet, when the caller has its own way.
export type OpenJob = (jobId: string, parentId: string) => void;

export function openPublicationRequest(openPanel: OpenPanel, requestId: string, parentId?: string, openJob?: OpenJob) {
  openPanel(() => translate`Publication request`, (id) => <RequestSheet panelId={id} requestId={requestId} openJob={openJob} />, parentId, 520, `publication-request:${requestId}`);
}

export function openPublicationRequests(openPanel: OpenPanel, projectId: string, parentId?: string, openJob?: OpenJob) {
  openPanel(
    () => translate`Requests from agents`,
    (id) => (
      <div className="px-5 pb-5">
        <RequestsList projectId={projectId} onOpen={(item) => openPublicationRequest(openPanel, item.id, id, openJob)} />
      </div>
    ),
    parentId,
    860,
    `publication-requests:${projectId}`,
  );
}

// The publishing screen's counter: shown while requests wait for review.
export function AwaitingRequestsNotice({ onReview }: { onReview: () => void }) {
  const { t } = useLingui();
  const count = useAwaitingReviewCount();
  if (count <= 0) return null;
  return (
    <Notice
      tone="warn"
      action={
        <Button size="small" type="outlined" onClick={onReview}>
          {t`Review requests`}
        </Button>
      }
    >
      {plural(count, { one: "# agent request is waiting for your approval", other: "# agent requests are waiting for your approval" })}
    </Notice>
  );
}
