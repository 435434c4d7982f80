// One ticked platform of the Publish sheet: its badge, what stands in the
// way, its settings, when it goes, what will be posted and where it already
// went, and the consent sentence. It reports its status, body maker and its
// last check before a send to the sheet, which owns the send button.
import { useEffect, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Badge, Button, Checkbox, Notice, SurfaceCard } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { useOpenAuthorizePanel, useBeginChannelConnect } from "../../channels/ChannelPanels";
import { openInPublishing } from "../section/open-in-publishing";
import { consentSentence } from "../rules/consent-texts";
import type { LaneAction, SendAdmission } from "../gate/lane";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { facebookSummary, threadsSummary, tiktokSummary, youtubeSummary } from "../rules/platform-texts";
import type { FacebookSettings, ThreadsSettings, YouTubeSettings } from "../rules/platform-settings";
import type { TikTokSettings } from "../rules/tiktok-settings";
import { andList } from "../../content/composer/composer-texts";
import { makePublishBody } from "./body-maker";
import { laneEngines, type AnySettings } from "./lane-engines";
import type { LaneStatus } from "./lane-phase";
import { laneBadge } from "./lane-texts";
import { LaneWhen } from "./LaneWhen";
import { mergeAvailability, schedulingOption } from "./scheduling-option";
import { useScheduleChoice } from "./useScheduleChoice";
import { PlatformSettingsForm } from "./SettingsForms";
import { SentenceText } from "./SentenceText";
import { checkFailureText, usePlatformLane, type LaneAccount } from "./usePlatformLane";
import { ReviewCopy, SentBeforeNotices } from "./ReviewPost";
import { readSentBefore, unseenStopText } from "./review-post";

export interface LaneReport {
  status: LaneStatus;
  makeBody: () => string;
  recheck: () => void;
  // Checks every account again just before a send; true when the send must stop.
  reread: () => Promise<boolean>;
}

export interface LaneCardProps {
  panelId: string;
  platform: PublishPlatform;
  accounts: readonly LaneAccount[];
  project: { id: string; name: string; archived?: boolean };
  userId: string;
  content: { id: string; version: number; revisionId: string; variantKey: string };
  upload: "none" | "uploading" | "failed" | "done";
  admission: SendAdmission | undefined;
  admitted: boolean;
  consented: boolean;
  local: number;
  // Grows each time the sheet asks this lane to show itself.
  focus: number;
  dispatch: (action: LaneAction) => void;
  onReport: (platform: PublishPlatform, report: LaneReport | null) => void;
  onMediaMissing: (ids: string[]) => void;
}

export function summaryOf(platform: PublishPlatform, settings: AnySettings): string {
  switch (platform) {
    case "facebook":
      return facebookSummary(settings as FacebookSettings);
    case "tiktok":
      return tiktokSummary(settings as TikTokSettings);
    case "threads":
      return threadsSummary(settings as ThreadsSettings);
    case "youtube":
      return youtubeSummary(settings as YouTubeSettings);
  }
}

export function LaneCard(props: LaneCardProps) {
  const { t } = useLingui();
  const { platform, accounts, content, admitted, consented, dispatch } = props;
  const name = platformName(platform);
  const openAuthorize = useOpenAuthorizePanel();
  const { begin } = useBeginChannelConnect();
  const [showSettings, setShowSettings] = useState(false);
  // Why the last send stopped here before anything went out: the accounts
  // where a post went out meanwhile, or the check that failed.
  const [stopped, setStopped] = useState<{ unseen: string[] } | { failure: unknown } | null>(null);
  const timing = useScheduleChoice(platform);
  const { scheduled, choice, error: timeError } = timing;
  const lane = usePlatformLane({
    platform,
    accounts,
    userId: props.userId,
    contentId: content.id,
    contentVersion: content.version,
    revisionId: content.revisionId,
    variantKey: content.variantKey,
    upload: props.upload,
    admitted,
    local: props.local,
    schedule: scheduled ? { ...(timeError ? { error: timeError } : {}), at: timing.at } : undefined,
    onConsentLost: () => dispatch({ type: "changed", platform }),
    onMediaMissing: props.onMediaMissing,
  });
  const option = schedulingOption(platform, mergeAvailability(lane.seen.map((answer) => answer?.submission?.scheduling)));
  timing.follow(option);
  const { status } = lane;

  const { onReport } = props;
  useEffect(() => {
    onReport(platform, {
      status,
      recheck: lane.recheck,
      reread: async () => {
        setStopped(null);
        try {
          const unseen = await lane.reread();
          if (unseen.length > 0) setStopped({ unseen });
          return unseen.length > 0;
        } catch (failure) {
          setStopped({ failure });
          return true;
        }
      },
      makeBody: () =>
        makePublishBody({
          platform,
          contentId: content.id,
          revisionId: content.revisionId,
          variantKey: content.variantKey,
          when: timing.when,
          textVersion: laneEngines[platform].textVersion,
          settings: lane.payload,
          accounts: lane.answers,
          fresh: lane.fresh,
          running: lane.running,
        }),
    });
  });
  useEffect(() => () => onReport(platform, null), [onReport, platform]);
  useEffect(() => {
    if (consented) setStopped(null);
  }, [consented]);

  useEffect(() => {
    if (props.focus > 0) {
      document.getElementById(`${props.panelId}-lane-${platform}`)?.scrollIntoView({ block: "nearest" });
      if (status.phase === "settings") {
        setShowSettings(true);
        lane.open();
      }
    }
    // Only a new focus opens the lane.
  }, [props.focus]);

  const badge = laneBadge(props.admission, status, consented);
  const accountNames = accounts.map((a) => a.destination.name ?? "");
  const sentence = consentSentence(platform, { accounts: accountNames, scheduled, branded: (lane.settings as TikTokSettings | undefined)?.commercial?.brandedContent === true });
  const lapsed = accounts.filter((a) => a.connection.state !== "connected");
  const canConsent = status.phase === "ready" && !admitted;
  const boxId = `${props.panelId}-consent-${platform}`;

  return (
    <SurfaceCard flat className="flex flex-col gap-3 p-4" data-lane={platform}>
      <div id={`${props.panelId}-lane-${platform}`} className="flex items-center gap-3">
        <PlatformTile platform={platform} />
        <span className="flex-1 text-sm font-semibold">
          {name} · {andList(accountNames)}
        </span>
        <Badge tone={badge.tone}>{badge.text}</Badge>
      </div>

      {props.admission?.state === "sent" && props.admission.jobId && (
        <Button type="outlined" className="self-start" onClick={() => openInPublishing({ projectId: props.project.id, publicationId: props.admission!.jobId! })}>
          {t`Open in Publishing`}
        </Button>
      )}
      {props.admission?.state === "failed" && (
        <Notice tone="bad" title={t`Not sent to ${name}`}>
          {props.admission.message}
        </Notice>
      )}
      {props.admission?.state === "unknown" && (
        <Notice tone="bad" title={t`Not confirmed for ${name}`}>
          {props.admission.message}
        </Notice>
      )}

      {!admitted && status.problems.length > 0 && (
        <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm" data-lane-problems="">
          {status.problems.map((problem, index) => (
            <li key={index} className={status.phase === "blocked" ? "text-bad" : "text-muted"}>
              {problem}
            </li>
          ))}
          {status.fix && <li className="text-muted">{status.fix}</li>}
        </ul>
      )}
      {!admitted && status.phase === "authorize" && lane.authorize && (
        <Button
          type="outlined"
          onClick={() => {
            const account = accounts.find((a) => a.destination.id === lane.authorize?.destinationId) ?? accounts[0]!;
            openAuthorize(account.connection, account.destination, props.panelId);
          }}
        >
          {t`Authorize on this computer`}
        </Button>
      )}
      {!admitted && status.phase === "blocked" && !lane.authorize && lane.firstAnswer === undefined && (
        <Button type="outlined" onClick={lane.recheck}>
          {t`Check again`}
        </Button>
      )}
      {lapsed.length > 0 && !admitted && (
        <Notice
          tone="warn"
          action={
            <Button size="small" type="outlined" onClick={() => begin(props.project, lapsed[0]!.connection, props.panelId, null, platform)}>
              {t`Reconnect ${name}`}
            </Button>
          }
        >
          {(() => {
            const lapsedNames = andList(lapsed.map((a) => a.destination.name ?? ""));
            return t`${lapsedNames} needs you to sign in to ${name} again. You come back to this sheet with your choices kept.`;
          })()}
        </Notice>
      )}

      {lane.settings && !admitted && (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2 text-sm">
            <span className="flex-1 text-muted">{summaryOf(platform, lane.settings)}</span>
            <Button
              size="small"
              type="text"
              aria-expanded={showSettings}
              onClick={() => {
                setShowSettings((open) => !open);
                lane.open();
              }}
            >
              {showSettings ? t`Hide settings` : t`${name} settings`}
            </Button>
          </div>
          {showSettings && (
            <PlatformSettingsForm
              id={`${props.panelId}-${platform}`}
              platform={platform}
              settings={lane.settings}
              answer={lane.firstAnswer}
              issues={laneEngines[platform].validate(lane.settings, lane.firstAnswer)}
              change={lane.change}
            />
          )}
        </div>
      )}

      {!admitted && (
        <LaneWhen
          platform={platform}
          option={option}
          scheduled={scheduled}
          choice={choice}
          error={timeError}
          disabled={admitted}
          onScheduled={(on) => {
            timing.setScheduled(on);
            dispatch({ type: "changed", platform });
          }}
          onChoice={(next) => {
            timing.setChoice(next);
            dispatch({ type: "changed", platform });
          }}
        />
      )}

      {props.admission?.state !== "sent" && lane.settings && <ReviewCopy platform={platform} settings={lane.settings} />}
      {props.admission?.state !== "sent" && (
        <SentBeforeNotices
          revisionId={content.revisionId}
          accounts={accounts.map((a, i) => ({ id: a.destination.id, name: a.destination.name ?? "", sent: readSentBefore(lane.seen[i]?.sentBefore) }))}
        />
      )}
      {stopped && <Notice tone="bad">{"unseen" in stopped ? unseenStopText(andList(stopped.unseen)) : checkFailureText(stopped.failure, platform)}</Notice>}
      {props.admission?.state !== "sent" && (
        <div className="flex flex-col gap-1">
          <Checkbox
            id={boxId}
            checked={consented}
            disabled={!canConsent && !consented}
            label={<SentenceText parts={sentence.parts} />}
            onCheckedChange={(on) => dispatch({ type: "consent", platform, on: on === true })}
          />
          <span className="pl-7 text-xs text-muted">{canConsent ? t`Your consent is recorded with the post. Changing settings or accounts needs consent again.` : t`You can confirm once the checks pass.`}</span>
        </div>
      )}
    </SurfaceCard>
  );
}
