// Shown by the channel screens when this computer's keyring could not be read.
import { Trans } from "@lingui/react/macro";
import { Button, Notice } from "../../kit";
import { useChannelWorkspace } from "./ChannelWorkspace";
import { credentialStoreNoticeText, credentialStoreNoticeTitle } from "./channel-texts";

export function CredentialStoreNotice() {
  const { recheckLocal } = useChannelWorkspace();
  return (
    <Notice
      tone="bad"
      title={credentialStoreNoticeTitle()}
      action={
        <Button size="small" type="outlined" onClick={recheckLocal}>
          <Trans>Retry</Trans>
        </Button>
      }
    >
      {credentialStoreNoticeText()}
    </Notice>
  );
}
