// The sheet of one account (or of a sign-in without chosen accounts): how it
// stands, its projects, agent publishing and preset, details with a check,
// and the ways to disconnect, remove, reconnect or authorise it here.
import { useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, DisclosureRow, Notice, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { useSingleFetch } from "../../../app/useSingleFetch";
import { channelErrorText, errorCode } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { AgentPresetCard } from "../../publishing/presets/AgentPresetCard";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { useChannelOpeners } from "../channel-openers";
import { LocalConnectionBadge } from "../ChannelBadges";
import { accountLine, platformShortName, scopeLabels } from "../channel-texts";
import { channelCallOptions, localChannelState, shortId } from "../channel-states";
import { useLocalChannelCheck } from "../useLocalChannelCheck";
import type { ListedConnection, ListedDestination } from "../section/channel-list";
import { accountFooter, accountStanding } from "./account-standing";
import { AccountProjects } from "./AccountProjects";
import { AgentPublishing } from "./AgentPublishing";
import { DisconnectBody } from "./DisconnectBody";
import { RemovalConfirmBody, RemoveBody } from "./RemoveBody";

export const SHEET_WIDTH = 460;

function Details({ connection, destination, onChecked }: { connection: ListedConnection; destination?: ListedDestination; onChecked: () => void }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const { forgetLocal, invalidate, recheckLocal } = useChannelWorkspace();
  const { openAuthorize } = useChannelOpeners();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ text: string; authorize: boolean } | null>(null);
  const destinations = destination ? [destination] : [];

  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      await request(`/social/connections/${encodeURIComponent(connection.id)}/check`, { method: "POST", channels: channelCallOptions(connection, destinations) });
      invalidate();
      recheckLocal();
      onChecked();
    } catch (failure) {
      const code = errorCode(failure);
      if (code === "connection_disconnected") void forgetLocal([connection.id], destinations.map((d) => d.id));
      const authorize = code === "channel_authorization_required" || code === "channel_authorization_lost";
      setError({
        text: authorize ? t`This computer isn’t authorized to check this account. Authorize it here to check and post from this computer.` : channelErrorText(failure),
        authorize,
      });
    } finally {
      setBusy(false);
    }
  };

  const row = (label: string, value: ReactNode) => (
    <div className="flex justify-between gap-3 text-[13px]">
      <span className="text-muted">{label}</span>
      <span className="min-w-0 truncate text-right">{value}</span>
    </div>
  );
  const checked = connection.checkedAt ? new Date(connection.checkedAt).toLocaleString() : t`Never`;
  const permissions = scopeLabels(connection.scopes ?? []);
  return (
    <DisclosureRow open={open} onToggle={() => setOpen((o) => !o)} title={t`Details`}>
      <div className="flex flex-col gap-2" data-account-details="">
        {row(t`Platform`, platformShortName(connection.provider))}
        {destination?.remoteId && row(destination.kind === "page" ? t`Page ID` : t`Account ID`, shortId(destination.remoteId))}
        {connection.name && row(t`Signed in as`, connection.name)}
        {row(t`Last checked`, checked)}
        {permissions && row(t`Permissions`, t`Can ${permissions}`)}
        {connection.state === "connected" && !connection.removedAt && (
          <Button size="small" type="outlined" className="self-start" loading={busy} onClick={() => void check()}>
            <Trans>Check now</Trans>
          </Button>
        )}
        {error && (
          <Notice
            tone="bad"
            action={
              error.authorize && (
                <Button size="small" type="outlined" onClick={() => openAuthorize(connection, destination)}>
                  <Trans>Authorize on this computer</Trans>
                </Button>
              )
            }
          >
            {error.text}
          </Notice>
        )}
      </div>
    </DisclosureRow>
  );
}

function Footer({ panelId, connection, destination }: { panelId: string; connection: ListedConnection; destination?: ListedDestination }) {
  const { t } = useLingui();
  const { close, openPanel } = useProjectPanels();
  const { local } = useChannelWorkspace();
  const { begin, openAuthorize } = useChannelOpeners();
  const footer = accountFooter(connection, destination, localChannelState(connection, destination, local, false));
  const removable = connection.state !== "connected" && !connection.removedAt;
  return (
    <div className="flex flex-col gap-3 border-t border-border pt-3">
      <div className="flex flex-wrap gap-2">
        {connection.state === "connected" && !connection.removedAt && (
          <Button size="small" type="outlined" danger onClick={() => openPanel(() => t`Disconnect`, (id) => <DisconnectBody panelId={id} connection={connection} focus={destination} />, panelId, SHEET_WIDTH, `disconnect:${connection.id}`)}>
            <Trans>Disconnect</Trans>
          </Button>
        )}
        {removable && (
          <Button size="small" type="outlined" danger onClick={() => openPanel(() => t`Remove`, (id) => <RemoveBody panelId={id} connection={connection} title={destination?.name ?? connection.name ?? ""} />, panelId, SHEET_WIDTH, `remove:${connection.id}`)}>
            <Trans>Remove</Trans>
          </Button>
        )}
      </div>
      <div className="flex gap-2">
        {footer.action === "authorize" || footer.action === "authorize_again" ? (
          <Button onClick={() => openAuthorize(connection, destination, panelId)}>{footer.action === "authorize" ? t`Authorize on this computer` : t`Authorize again`}</Button>
        ) : footer.action === "reconnect" ? (
          <Button disabled={footer.disabled} onClick={() => begin(null, connection, panelId, null, connection.provider)}>
            <Trans>Reconnect</Trans>
          </Button>
        ) : footer.action === "connect_again" ? (
          <Button disabled={footer.disabled} onClick={() => begin(null, null, panelId, null, connection.provider)}>
            <Trans>Connect again</Trans>
          </Button>
        ) : null}
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Close</Trans>
        </Button>
      </div>
    </div>
  );
}

function Standing({ connection, destination, panelId }: { connection: ListedConnection; destination?: ListedDestination; panelId: string }) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  const standing = accountStanding(connection, destination);
  if (!standing) return null;
  return (
    <Notice
      tone={connection.removedAt || connection.state === "disconnected" ? "neutral" : "warn"}
      action={
        standing.action === "confirm_removal" && (
          <Button size="small" type="outlined" onClick={() => openPanel(() => t`Confirm the removal`, (id) => <RemovalConfirmBody panelId={id} connection={connection} />, panelId, SHEET_WIDTH, `removal:${connection.id}`)}>
            <Trans>I removed it</Trans>
          </Button>
        )
      }
    >
      {standing.text}
    </Notice>
  );
}

export function AccountBody({ panelId, destinationId }: { panelId: string; destinationId: string }) {
  const { t } = useLingui();
  const { refresh } = useChannelWorkspace();
  const [again, setAgain] = useState(0);
  const read = useSingleFetch<{ destination: ListedDestination; connection: ListedConnection }>(`/social/destinations/${encodeURIComponent(destinationId)}`, channelErrorText, refresh + again);
  const pair = read.data;
  const local = useLocalChannelCheck(pair ? [pair.connection] : null, pair ? [pair.destination] : []);
  if (read.error) return <div className="p-5"><Notice tone="bad">{read.error}</Notice></div>;
  if (!pair) return <Skeleton className="m-5 h-40" />;
  const { connection, destination } = pair;
  const platform = platformShortName(connection.provider);
  const line = accountLine(connection, destination) ?? platform;
  const removed = Boolean(connection.removedAt);
  const presetShown = (destination.provider === "tiktok" || destination.provider === "youtube") && connection.state !== "disconnected" && !removed;
  return (
    <div className="flex flex-col gap-4 p-5" data-account-sheet={destination.id}>
      <header className="flex flex-col gap-1">
        <h2 className="text-lg font-semibold">{destination.name}</h2>
        <span className="text-[13px] text-muted">{destination.kind === "page" ? line : t`${platform} account`}</span>
        <span>
          <LocalConnectionBadge connection={connection} destination={destination} local={local.answers} />
        </span>
      </header>
      <Standing connection={connection} destination={destination} panelId={panelId} />
      {!removed && (
        <>
          <AccountProjects destination={destination} panelId={panelId} />
          {(connection.state === "connected" || destination.agentPublishing) && <AgentPublishing connection={connection} destination={destination} panelId={panelId} onChanged={() => setAgain((n) => n + 1)} />}
          {presetShown && <AgentPresetCard destination={{ id: destination.id, name: destination.name ?? "", provider: destination.provider }} panelId={panelId} />}
          <Details connection={connection} destination={destination} onChecked={() => setAgain((n) => n + 1)} />
        </>
      )}
      <Footer panelId={panelId} connection={connection} destination={destination} />
    </div>
  );
}

export function SignInBody({ panelId, connectionId }: { panelId: string; connectionId: string }) {
  const { t } = useLingui();
  const { refresh } = useChannelWorkspace();
  const { begin } = useChannelOpeners();
  const read = useSingleFetch<ListedConnection>(`/social/connections/${encodeURIComponent(connectionId)}`, channelErrorText, refresh);
  if (read.error) return <div className="p-5"><Notice tone="bad">{read.error}</Notice></div>;
  if (!read.data) return <Skeleton className="m-5 h-32" />;
  const connection = read.data;
  const platform = platformShortName(connection.provider);
  const name = connection.name ?? "";
  const facebook = connection.provider === "facebook";
  return (
    <div className="flex flex-col gap-4 p-5" data-sign-in-sheet={connection.id}>
      <h2 className="text-lg font-semibold">{facebook ? t`No Page chosen` : t`No account chosen`}</h2>
      <Standing connection={connection} destination={undefined} panelId={panelId} />
      <p>
        {facebook
          ? t`${name} signed in to ${platform}, but no Page was chosen. Choose the Pages Pellora may post to.`
          : t`${name} signed in to ${platform}, but no account was chosen. Choose the accounts Pellora may post to.`}
      </p>
      <Details connection={connection} onChecked={() => undefined} />
      {connection.state !== "disconnected" && !connection.removedAt && (
        <div>
          <Button onClick={() => begin(null, connection, panelId, null, connection.provider)}>{facebook ? t`Choose Pages` : t`Choose accounts`}</Button>
        </div>
      )}
      <Footer panelId={panelId} connection={connection} />
    </div>
  );
}
