// Whether agents may publish to an account without the person's review:
// turning it off is immediate, turning it on takes the person's consent to
// one English sentence, sent with that sentence's version.
import { useState } from "react";
import { t } from "@lingui/core/macro";
import { Trans, useLingui } from "@lingui/react/macro";
import { Notice, SettingRow, Switch } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { CONSENT_TEXT_VERSION } from "../../publishing/presets/preset-rules";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { platformShortName } from "../channel-texts";
import type { ListedConnection, ListedDestination } from "../section/channel-list";
import { TickThenSend } from "./TickThenSend";

const path = (id: string) => `/social/destinations/${encodeURIComponent(id)}/agent-publishing`;
// The change answers the account as now stored: agent publishing on or off as asked.
const agentPublishingSaved = (enabled: boolean) => (value: unknown) => {
  const destination = typeof value === "object" && value !== null ? (value as { destination?: { agentPublishing?: unknown } }).destination : undefined;
  if (typeof destination !== "object" || destination === null || destination.agentPublishing === undefined) return undefined;
  return (destination.agentPublishing !== null) === enabled ? value : undefined;
};

// The sentence the person agrees to is kept in English: it is the text the
// consent's version stands for.
export const agentConsentSentence = (name: string, platform: string) => `I let agents publish to ${name} on ${platform} without my review of each post.`;

export function agentPublishingHint(destination: ListedDestination, platform: string, since: string): string {
  const page = destination.kind === "page";
  if (destination.agentPublishing)
    return page
      ? t`On since ${since}. Agents you signed in to Pellora publish and schedule posts to this Page without asking you. Turning it off holds their posts not yet sent.`
      : t`On since ${since}. Agents you signed in to Pellora publish and schedule posts to this account without asking you. Turning it off holds their posts not yet sent.`;
  if (destination.agentPublishingAvailable)
    return page
      ? t`Agents ask you to review each post. Turn on to let them publish to this Page themselves.`
      : t`Agents ask you to review each post. Turn on to let them publish to this account themselves.`;
  if (destination.consentPresetAvailable) return t`${platform} asks you to review every post, so agents ask you for one, or use your preset.`;
  return t`${platform} asks you to review every post, so agents can only ask you for one.`;
}

function ConsentBody({ panelId, destination, connection, onDone }: { panelId: string; destination: ListedDestination; connection: ListedConnection; onDone: () => void }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const platform = platformShortName(connection.provider);
  return (
    <TickThenSend
      data-agent-consent=""
      panelId={panelId}
      label={agentConsentSentence(destination.name ?? "", platform)}
      action={<Trans>Turn on agent publishing</Trans>}
      send={() => request(path(destination.id), { method: "PUT", body: JSON.stringify({ enabled: true, textVersion: CONSENT_TEXT_VERSION }), read: agentPublishingSaved(true) })}
      onDone={onDone}
    >
      <ul className="flex list-disc flex-col gap-2 pl-5">
        <li>{t`Agents post with the copy, media and settings they choose, and every post is marked as sent by an agent.`}</li>
        <li>{t`Turning it off holds their posts not yet sent.`}</li>
        <li>{t`Only this account changes. Disconnecting it turns this off.`}</li>
      </ul>
    </TickThenSend>
  );
}

export function AgentPublishing({ connection, destination, panelId, onChanged }: { connection: ListedConnection; destination: ListedDestination; panelId: string; onChanged: () => void }) {
  const { t, i18n } = useLingui();
  const { request } = useRequestContext();
  const { openPanel } = useProjectPanels();
  const { invalidate } = useChannelWorkspace();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const platform = platformShortName(connection.provider);
  const on = Boolean(destination.agentPublishing);
  const at = destination.agentPublishing?.at;
  const since = at ? i18n.date(new Date(at), { day: "numeric", month: "short", year: "numeric" }) : "";

  const change = async (next: boolean) => {
    setError("");
    if (next) {
      openPanel(() => t`Let agents publish`, (id) => <ConsentBody panelId={id} destination={destination} connection={connection} onDone={onChanged} />, panelId, 460, `agent-consent:${destination.id}`);
      return;
    }
    setBusy(true);
    try {
      await request(path(destination.id), { method: "PUT", body: JSON.stringify({ enabled: false }), read: agentPublishingSaved(false) });
      invalidate();
      onChanged();
    } catch (failure) {
      setError(channelErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-agent-publishing={on ? "on" : "off"}>
      <SettingRow label={t`Let agents publish`} hint={agentPublishingHint(destination, platform, since)}>
        <Switch on={on} disabled={busy || (!on && !destination.agentPublishingAvailable)} onChange={(next) => void change(next)} label={t`Let agents publish`} />
      </SettingRow>
      {error && <Notice tone="bad">{error}</Notice>}
    </div>
  );
}
