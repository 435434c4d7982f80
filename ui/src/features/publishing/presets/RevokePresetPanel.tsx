// Takes back an agent preset: agents ask for a review of each post again.
import { useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import { platformShortName } from "../../channels/channel-texts";
import type { Preset } from "./preset-rules";

const revokePath = (destinationId: string) => `/social/destinations/${encodeURIComponent(destinationId)}/consent-preset/revoke`;

export function RevokePresetPanel({ destination, panelId }: { destination: { id: string; name: string; provider: string }; preset: Preset; panelId: string }) {
  const { t } = useLingui();
  const { request, paused } = useRequestContext();
  const { invalidate } = useChannelWorkspace();
  const { close } = useProjectPanels();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const name = destination.name;
  const platform = platformShortName(destination.provider);

  const revoke = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await request(revokePath(destination.id), { method: "POST", body: "{}" });
      invalidate();
      close(panelId);
    } catch (failure) {
      setError(channelErrorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4 p-5" data-revoke-preset="">
      <h3 className="m-0 text-[15px] font-semibold">{t`Stop agents posting to ${name} without your review`}</h3>
      <ul className="m-0 flex list-disc flex-col gap-1.5 pl-5 text-sm text-muted">
        <li>{t`Agents ask you to review each ${platform} post again.`}</li>
        <li>{t`Posts already admitted with this preset stay in Publishing; cancel them there if needed.`}</li>
        <li>{t`The saved choices stay in this account’s history.`}</li>
      </ul>
      {error && (
        <Notice
          tone="bad"
          title={t`Couldn’t revoke the preset`}
          action={
            <Button size="small" type="outlined" disabled={busy || paused} onClick={revoke}>
              <Trans>Try again</Trans>
            </Button>
          }
        >
          {t`${error} The preset is still in effect.`}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button danger loading={busy} disabled={busy || paused} onClick={revoke}>
          <Trans>Revoke preset</Trans>
        </Button>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}
