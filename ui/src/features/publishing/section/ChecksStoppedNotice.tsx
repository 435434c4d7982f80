// What the screens say while the checks of posts past their time are stopped
// because this computer can't use an account, with the way to authorize it
// here: the account's own panel (a Facebook Page is authorized on its own).
import { useLingui } from "@lingui/react/macro";
import { Button, Notice } from "../../../kit";
import { useOpenAuthorizePanel } from "../../channels/ChannelPanels";
import type { DueQueueState } from "./due-checks";

export function ChecksStoppedNotice({ stoppedBy, parentId }: { stoppedBy: DueQueueState["stoppedBy"]; parentId?: string }) {
  const { t } = useLingui();
  const openAuthorize = useOpenAuthorizePanel();
  if (!stoppedBy) return null;
  const { connectionId, destinationId, provider } = stoppedBy;
  const name = stoppedBy.destinationName ?? "";
  return (
    <Notice
      tone="warn"
      action={
        connectionId ? (
          <Button size="small" type="outlined" onClick={() => openAuthorize({ id: connectionId, name }, provider === "facebook" ? { id: destinationId, name } : null, parentId)}>
            {t`Authorize on this computer`}
          </Button>
        ) : undefined
      }
    >
      {t`Pellora can’t check what became of posts past their time until you authorize the account on this computer.`}
    </Notice>
  );
}
