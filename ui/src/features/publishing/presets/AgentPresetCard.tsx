// The agent preset of a TikTok or YouTube destination: whether agents may
// post there without asking, under which settings, and the way to revoke it.
import { useState } from "react";
import { t } from "@lingui/core/macro";
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, Notice, SurfaceCard } from "../../../kit";
import type { Tone } from "../../../kit";
import { formatLocale } from "../../../i18n/i18n";
import { toDate } from "../../../i18n/formats";
import { useSingleFetch } from "../../../app/useSingleFetch";
import { channelErrorText } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import { platformShortName } from "../../channels/channel-texts";
import { presetState, readPresetAnswer, type Preset, type PresetState } from "./preset-rules";
import { privacyLabel, type TikTokCommercial } from "../rules/tiktok-settings";
import { RevokePresetPanel } from "./RevokePresetPanel";

export interface PresetDestination {
  id: string;
  name: string;
  provider: string;
}

export const presetPath = (destinationId: string) => `/social/destinations/${encodeURIComponent(destinationId)}/consent-preset`;

const BADGES: Record<Exclude<PresetState, "hidden">, [() => string, Tone]> = {
  in_effect: [() => t`In effect`, "ok"],
  empty: [() => t`Off`, "neutral"],
  outdated: [() => t`Outdated`, "warn"],
  not_in_use: [() => t`Not in use`, "warn"],
};

function presetHint(state: Exclude<PresetState, "hidden">, provider: string): string {
  const platform = platformShortName(provider);
  switch (state) {
    case "in_effect":
      return t`Agents post to this account with these settings without asking you each time.`;
    case "empty":
      return provider === "youtube"
        ? t`No preset. Agents ask you to review each video. To save one, tick “I let agents upload…” when you next review a video for this channel.`
        : t`No preset. Agents ask you to review each video. To save one, tick “I let agents post…” when you next review a video for this channel.`;
    case "outdated":
      return t`It was saved with older consent wording, so agents ask you to review each post. Save a new one when you next review a post.`;
    case "not_in_use":
      return t`Presets are not available for ${platform} right now, so agents ask you to review each post.`;
  }
}

function savedText(preset: Preset): string {
  const date = toDate(preset.createdAt);
  const day = date ? new Intl.DateTimeFormat(formatLocale(), { day: "numeric", month: "short", year: "numeric" }).format(date) : "";
  const where = preset.via === "cli" ? t`at a terminal` : preset.via === "web" ? t`on the web` : t`in the desktop`;
  return t`Saved ${day} · ${where}`;
}

const yesNo = (value: unknown) => (value === true ? t`Yes` : t`No`);
const onOff = (value: unknown) => (value === true ? t`On` : t`Off`);

function presetRows(preset: Preset): [string, string][] {
  const s = preset.settings;
  if (preset.provider === "youtube")
    return [
      [t`Visibility`, typeof s.privacyStatus === "string" && s.privacyStatus !== "" ? s.privacyStatus : t`Not chosen`],
      [t`Made for kids · Altered content`, `${yesNo(s.madeForKids)} · ${yesNo(s.syntheticMedia)}`],
      [t`Notify subscribers`, yesNo(s.notifySubscribers)],
    ];
  const commercial = s.commercial as TikTokCommercial | null | undefined;
  const disclosure = commercial?.brandedContent ? t`Paid partnership` : commercial?.yourBrand ? t`Your brand` : t`No`;
  const rows: [string, string][] = [
    [t`Who can view`, privacyLabel(typeof s.privacyLevel === "string" ? s.privacyLevel : null)],
    [t`Comments · Duet · Stitch`, `${onOff(s.allowComment)} · ${onOff(s.allowDuet)} · ${onOff(s.allowStitch)}`],
    [t`Branded content · AI-generated`, `${disclosure} · ${yesNo(s.aiGenerated)}`],
  ];
  if ("autoAddMusic" in s) rows.push([t`Music on photos`, yesNo(s.autoAddMusic)]);
  return rows;
}

export function AgentPresetCard({ destination, panelId }: { destination: PresetDestination; panelId?: string }) {
  const { t } = useLingui();
  const { refresh } = useChannelWorkspace();
  const { openPanel } = useProjectPanels();
  const [retry, setRetry] = useState(0);
  const read = useSingleFetch<unknown>(presetPath(destination.id), channelErrorText, refresh + retry);

  if (read.error)
    return (
      <Notice
        tone="bad"
        title={t`Couldn’t load the agent preset`}
        action={
          <Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)}>
            <Trans>Try again</Trans>
          </Button>
        }
      >
        {read.error}
      </Notice>
    );
  const answer = readPresetAnswer(read.data);
  const state = presetState(destination.provider, answer);
  if (state === "hidden") return null;
  const preset = answer?.preset ?? null;
  const [badge, tone] = BADGES[state];

  return (
    <SurfaceCard className="flex flex-col gap-3 px-4 py-3" data-agent-preset={state}>
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-semibold">
          <Trans>Agent preset</Trans>
        </span>
        <Badge tone={tone}>{badge()}</Badge>
      </div>
      <p className="m-0 text-[13px] text-muted">{presetHint(state, destination.provider)}</p>
      {preset && (
        <>
          {state === "in_effect" && (
            <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-[13px]">
              {presetRows(preset).map(([name, value]) => (
                <div key={name} className="contents" data-preset-row={name}>
                  <dt className="text-muted">{name}</dt>
                  <dd className="m-0">{value}</dd>
                </div>
              ))}
            </dl>
          )}
          <p className="m-0 text-[13px] text-faint">{savedText(preset)}</p>
          <Button
            size="small"
            type="text"
            danger
            className="self-start"
            onClick={() => openPanel(() => t`Revoke the agent preset`, (id) => <RevokePresetPanel destination={destination} preset={preset} panelId={id} />, panelId, 460)}
          >
            <Trans>Revoke preset</Trans>
          </Button>
        </>
      )}
    </SurfaceCard>
  );
}
