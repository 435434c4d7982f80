// Authorising this computer for a connection made elsewhere: each computer
// keeps its own sign-in, so this one signs in again through the same flow,
// shown inside this sheet.
import { useLingui } from "@lingui/react/macro";
import { Button, Notice, Skeleton } from "../../../kit";
import { useSingleFetch } from "../../../app/useSingleFetch";
import { channelErrorText } from "../../content/error-texts";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { useChannelOpeners } from "../channel-openers";
import { platformShortName } from "../channel-texts";
import { localChannelState } from "../channel-states";
import { useLocalChannelCheck } from "../useLocalChannelCheck";
import type { ListedConnection, ListedDestination } from "../section/channel-list";
import { ConnectBody } from "./ConnectBody";

export const authorizeBlocked = (connection: ListedConnection, state: string | null) =>
  connection.revocation === "pending" || connection.revocation === "failed" || Boolean(connection.removedAt) || state === "checking";

export function AuthorizeBody({ panelId, connectionId, destinationId }: { panelId: string; connectionId: string; destinationId: string | null }) {
  const { t } = useLingui();
  const { draft, refresh } = useChannelWorkspace();
  const { begin } = useChannelOpeners();
  const read = useSingleFetch<ListedConnection>(`/social/connections/${encodeURIComponent(connectionId)}`, channelErrorText, refresh);
  const destination = destinationId ? ({ id: destinationId, connectionId, provider: read.data?.provider ?? "" } as ListedDestination) : undefined;
  const connections = read.data ? [read.data] : null;
  const { answers } = useLocalChannelCheck(connections, destination ? [destination] : []);

  if (read.error) return <Notice tone="bad">{read.error}</Notice>;
  if (!read.data) return <Skeleton className="h-20 w-full" />;
  const connection = read.data;
  const platform = platformShortName(connection.provider);
  const ours = draft?.kind === "connect" && draft.reconnect?.id === connection.id && draft.authorize;
  if (ours) return <ConnectBody panelId={panelId} />;

  const state = localChannelState(connection, destination, answers, false);
  if (state === "ready") return <Notice tone="ok">{t`${platform} is authorized on this computer.`}</Notice>;
  const again = state === "again";
  return (
    <div className="flex flex-col gap-4" data-authorize={state ?? ""}>
      <p>
        {again
          ? t`${platform} signed this computer out. Other computers are not affected. Authorize again to post from here.`
          : t`Each computer keeps its own sign-in. This account was connected on another computer, so authorize it here to post from this computer.`}
      </p>
      <div>
        <Button
          disabled={authorizeBlocked(connection, state)}
          onClick={() => begin(null, connection, panelId, null, connection.provider, { inline: true, authorize: true })}
        >
          {again ? t`Authorize again` : t`Authorize on this computer`}
        </Button>
      </div>
    </div>
  );
}
