// Disconnecting a sign-in: what stops with it, the person's acknowledgement
// when more than one account goes, and this computer's tokens let go after.
// The call goes through the channel broker so that the native side can sign
// out of the platform with the tokens it holds.
import { useEffect, useState } from "react";
import { plural } from "@lingui/core/macro";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText, errorCode } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { platformShortName } from "../channel-texts";
import { channelCallOptions } from "../channel-states";
import type { ListedConnection, ListedDestination } from "../section/channel-list";

interface Impact {
  connection: ListedConnection;
  destinations: { items?: ListedDestination[]; nextCursor?: string | null };
  publicationImpact?: { activeTargets?: number };
}

export function DisconnectBody({ panelId, connection, focus }: { panelId: string; connection: ListedConnection; focus?: ListedDestination }) {
  const { t } = useLingui();
  const { request, setNotice } = useRequestContext();
  const { close } = useProjectPanels();
  const { forgetLocal, invalidate } = useChannelWorkspace();
  const [impact, setImpact] = useState<Impact | null>(null);
  const [reload, setReload] = useState(0);
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    const controller = new AbortController();
    request<Impact>(`/social/connections/${encodeURIComponent(connection.id)}/impact?limit=100`, { signal: controller.signal }).then(setImpact, (failure) => {
      if (!controller.signal.aborted) setError(channelErrorText(failure));
    });
    return () => controller.abort();
  }, [connection.id, reload, request]);

  if (!impact) return <div className="p-5">{error ? <Notice tone="bad">{error}</Notice> : <Skeleton className="h-32 w-full" />}</div>;
  const current = impact.connection ?? connection;
  const accounts = impact.destinations.items ?? [];
  const count = accounts.length + (impact.destinations.nextCursor ? 1 : 0);
  const platform = platformShortName(current.provider);
  const signIn = current.name ?? "";
  const active = impact.publicationImpact?.activeTargets ?? 0;
  const needsTick = accounts.length > 1;
  const pages = current.provider === "facebook";
  const focusName = focus?.name ?? "";
  const title = focus?.name ?? signIn;
  const ids = accounts.map((d) => d.id);

  const disconnect = async () => {
    setBusy(true);
    setError("");
    try {
      await request(`/social/connections/${encodeURIComponent(current.id)}/disconnect`, {
        method: "POST",
        body: JSON.stringify({ expectedVersion: current.version ?? 0, acknowledge: true }),
        channels: channelCallOptions(current, accounts),
      });
      await forgetLocal([current.id], ids);
      invalidate();
      close(panelId);
      setNotice(t`${title} disconnected`);
    } catch (failure) {
      if (errorCode(failure) === "connection_disconnected") void forgetLocal([current.id], ids);
      setError(channelErrorText(failure));
      setTicked(false);
      setReload((n) => n + 1);
    } finally {
      setBusy(false);
    }
  };

  const more = accounts.length - 3;
  const n = accounts.length;
  return (
    <div className="flex flex-col gap-4 p-5" data-disconnect={current.id}>
      <p>
        {pages
          ? plural(count, { one: `${signIn} carries # Page.`, other: `${signIn} carries # Pages.` })
          : plural(count, { one: `${signIn} carries # account.`, other: `${signIn} carries # accounts.` })}
      </p>
      {active > 0 && (
        <Notice tone="warn">
          <p>{plural(active, { one: "# scheduled post will stop.", other: "# scheduled posts will stop." })}</p>
          <p>{t`They fail at their publish time unless you reconnect. Posts already on ${platform} stay.`}</p>
        </Notice>
      )}
      {accounts.length > 1 && (
        <ul className="list-disc pl-5 text-[13px]">
          {accounts.slice(0, 3).map((d) => (
            <li key={d.id}>{d.name}</li>
          ))}
          {more > 0 && <li>{t`and ${more} more`}</li>}
        </ul>
      )}
      {needsTick && (
        <Checkbox
          checked={ticked}
          onCheckedChange={(on) => setTicked(on === true)}
          label={
            focus
              ? pages
                ? t`I understand all ${n} Pages of ${signIn} stop posting, not just ${focusName}`
                : t`I understand all ${n} accounts of ${signIn} stop posting, not just ${focusName}`
              : pages
                ? t`I understand all ${n} Pages of ${signIn} stop posting`
                : t`I understand all ${n} accounts of ${signIn} stop posting`
          }
        />
      )}
      <p className="text-[13px] text-muted">{t`Pellora signs out of ${platform} for you. Nothing is deleted from ${platform}.`}</p>
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button danger disabled={needsTick && !ticked} loading={busy} onClick={() => void disconnect()}>
          <Trans>Disconnect</Trans>
        </Button>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Keep connected</Trans>
        </Button>
      </div>
    </div>
  );
}
