// Declining an agent's request, with an optional reason the agent reads.
import { useState } from "react";
import { t as translate } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Button, Notice, Textarea } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useRequestContext } from "../../../app/RequestContext";
import { useProjectPanels } from "../../projects/panel-context";
import { notePublicationRequestsChanged } from "./request-changes";
import { publicationRequestErrorMessage } from "./request-texts";
import { DECLINE_REASON_MAX, declineBody, type PublicationRequest } from "./request-records";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

export function openDecline(openPanel: OpenPanel, item: PublicationRequest, requestPanelId: string) {
  openPanel(() => translate`Decline request`, (id) => <DeclineSheet panelId={id} item={item} requestPanelId={requestPanelId} />, requestPanelId, 460, `publication-request-decline:${item.id}`);
}

function DeclineSheet({ panelId, item, requestPanelId }: { panelId: string; item: PublicationRequest; requestPanelId: string }) {
  const { t } = useLingui();
  const { request, setNotice, paused } = useRequestContext();
  const panels = useProjectPanels();
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const decline = async () => {
    setBusy(true);
    setError("");
    try {
      await request(`/publication-requests/${encodeURIComponent(item.id)}/decline`, { method: "POST", body: declineBody(item.version, reason) });
      notePublicationRequestsChanged();
      const contentTitle = item.content?.title ?? translate`Deleted content`;
      setNotice(translate`Declined the request for ${contentTitle}. Nothing was sent.`);
      panels.close(requestPanelId);
    } catch (failure) {
      // The lists show what the request became.
      notePublicationRequestsChanged();
      setError(publicationRequestErrorMessage(failure, navigator.onLine, true));
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-3 px-5 pb-5">
        <Textarea
          id={`${panelId}-reason`}
          label={t`Reason (optional)`}
          description={t`Your agent reads this. At most ${DECLINE_REASON_MAX} characters.`}
          maxLength={DECLINE_REASON_MAX}
          rows={4}
          value={reason}
          onChange={(e) => setReason(e.target.value)}
        />
        {error && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button danger disabled={busy || paused} loading={busy} onClick={() => void decline()}>
          {t`Decline request`}
        </Button>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
