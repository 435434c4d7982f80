// Removing a disconnected sign-in from Pellora, and confirming that the
// person removed Pellora in the platform's own settings when the platform
// could not be told.
import { useEffect, useState } from "react";
import { plural } from "@lingui/core/macro";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText, errorCode } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { platformShortName } from "../channel-texts";
import type { ListedConnection } from "../section/channel-list";
import { canRemove, removeBlockedText } from "./account-standing";
import { TickThenSend } from "./TickThenSend";

const acknowledged = (connection: ListedConnection) => JSON.stringify({ expectedVersion: connection.version ?? 0, acknowledge: true });

export function RemoveBody({ panelId, connection, title }: { panelId: string; connection: ListedConnection; title: string }) {
  const { t } = useLingui();
  const { request, setNotice } = useRequestContext();
  const { close, closeAll } = useProjectPanels();
  const { forgetLocal, invalidate } = useChannelWorkspace();
  const [impact, setImpact] = useState<{ connection: ListedConnection; active: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    const controller = new AbortController();
    request<{ connection?: ListedConnection; publicationImpact?: { activeTargets?: number } }>(`/social/connections/${encodeURIComponent(connection.id)}/impact?limit=100`, { signal: controller.signal }).then(
      (answer) => setImpact({ connection: answer.connection ?? connection, active: answer.publicationImpact?.activeTargets ?? 0 }),
      (failure) => !controller.signal.aborted && setError(channelErrorText(failure)),
    );
    return () => controller.abort();
  }, [connection, request]);

  if (!impact) return <div className="p-5">{error ? <Notice tone="bad">{error}</Notice> : <Skeleton className="h-24 w-full" />}</div>;
  const current = impact.connection;
  const blocked = removeBlockedText(current);

  const remove = async () => {
    setBusy(true);
    setError("");
    try {
      await request(`/social/connections/${encodeURIComponent(current.id)}/remove`, { method: "POST", body: acknowledged(current) });
      invalidate(current.id);
      closeAll();
      setNotice(t`${title} removed`);
    } catch (failure) {
      if (errorCode(failure) === "connection_disconnected") void forgetLocal([current.id], []);
      setError(channelErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4 p-5" data-remove={current.id}>
      {blocked ? (
        <Notice tone="warn">{blocked}</Notice>
      ) : (
        <>
          <p>{t`Pellora forgets this account. Connect it again to use it later.`}</p>
          {impact.active > 0 && (
            <Notice tone="warn">
              <p>{plural(impact.active, { one: "# unsent post uses it.", other: "# unsent posts use it." })}</p>
              <p>{t`They stay in Publishing, held. To send them, connect the account again and add it back to the project.`}</p>
            </Notice>
          )}
        </>
      )}
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button danger disabled={!canRemove(current)} loading={busy} onClick={() => void remove()}>
          <Trans>Remove</Trans>
        </Button>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}

export function RemovalConfirmBody({ panelId, connection }: { panelId: string; connection: ListedConnection }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const platform = platformShortName(connection.provider);
  return (
    <TickThenSend
      data-removal-confirm={connection.id}
      panelId={panelId}
      label={t`I removed Pellora in ${platform}’s settings`}
      action={<Trans>Confirm</Trans>}
      send={() => request(`/social/connections/${encodeURIComponent(connection.id)}/revocation-resolved`, { method: "POST", body: acknowledged(connection) })}
    >
      <p>{t`Open ${platform}’s settings, find the apps and websites connected to your account, and remove Pellora there. Then confirm it here.`}</p>
    </TickThenSend>
  );
}
