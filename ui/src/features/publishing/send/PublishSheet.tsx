// The Publish sheet of a saved post: the project's accounts by platform,
// ticked from the post's fit, a lane per ticked platform, and one button that
// sends every confirmed platform as its own request through the send queue.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { plural, t as translate } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Button, Notice, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { useRequestContext } from "../../../app/RequestContext";
import { loadErrorText } from "../../../app/helpers";
import { readTicks, writeTicks, deleteLane } from "../../../data/ui-state-keys";
import { useBeginChannelConnect } from "../../channels/ChannelPanels";
import { useBeginContent } from "../../content/composer/ContentEditor";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import type { Connection, Destination } from "../../channels/channel-states";
import { platformShortName } from "../../channels/channel-texts";
import { inferContentType, type ContentType } from "../../content/composer/composer-rules";
import { OWN_COPY, copyFactsOf, draftMediaIds, postFit } from "../../content/composer/draft-fit";
import { andList } from "../../content/composer/composer-texts";
import { contentErrorText } from "../../content/error-texts";
import type { ContentRecord } from "../../content/content-records";
import { useMediaFacts } from "../../content/media/useMediaFacts";
import { uploadPublicationCopies, usePublicationUploads } from "../../media/publication-uploads";
import { ChannelRowsList } from "../rows/ChannelRowsList";
import { channelRows } from "../rows/channel-rows";
import { emptyLane, laneReducer, platformsToSend, rememberTicks, type Lane } from "../gate/lane";
import { copyKeyFor, isPublishPlatform, platformName, publishPlatforms, type PublishPlatform } from "../rules/platforms";
import { admissionStarted, maxTickedAccounts, tickedAccountsOf } from "../gate/publish-ticks";
import { laneUploadState, uploadState, type MediaUpload } from "../gate/publish-body";
import { sendAll } from "../gate/send-all";
import { sendGate, type PlatformStatus, type UploadState } from "../gate/send-gate";
import { sendQueue, type LaneRef } from "../gate/send-queue";
import { classifySendFailure, needsRecheck } from "./classify-send";
import { LaneCard, type LaneReport } from "./LaneCard";
import { sendNotices } from "./lane-texts";
import { noteJobsChanged } from "../section/jobs-changed";
import type { LaneAccount } from "./usePlatformLane";
import { useOriginalUpload } from "./useOriginalUpload";

export interface DestinationListItem {
  destination: Destination;
  connection: Connection;
}

interface Accounts {
  items: DestinationListItem[];
  providers?: { provider: string; available?: boolean }[];
}

export interface PublishSheetProps {
  panelId: string;
  contentId: string;
  projectId: string;
}

const contentTypeOf = (record: ContentRecord, facts: Parameters<typeof inferContentType>[0]): ContentType =>
  record.contentType ?? record.currentRevision.contentType ?? inferContentType(facts);

export function PublishSheet({ panelId, contentId, projectId }: PublishSheetProps) {
  const { t } = useLingui();
  const { request, paused, refresh, session, records, setNotice } = useRequestContext();
  // Connecting or changing an account elsewhere reloads the accounts here.
  const { localRevision, refresh: channelsChanged } = useChannelWorkspace();
  const { begin } = useBeginChannelConnect();
  const beginContent = useBeginContent();
  const userId = session.user.id;
  const project = records.get(projectId) as { id: string; name?: string; archived?: boolean } | undefined;
  const projectRef = { id: projectId, name: project?.name ?? "", archived: Boolean(project?.archived) };

  const [record, setRecord] = useState<ContentRecord | null>(null);
  const [recordError, setRecordError] = useState("");
  const [accounts, setAccounts] = useState<Accounts | null>(null);
  const [accountsError, setAccountsError] = useState("");
  const [retry, setRetry] = useState(0);
  const [pinned, setPinned] = useState<string | null>(null);
  const [lane, dispatch] = useReducer(laneReducer, undefined, emptyLane);
  const [reports, setReports] = useState<Partial<Record<PublishPlatform, LaneReport>>>({});
  const [focus, setFocus] = useState<{ platform: PublishPlatform; n: number } | null>(null);
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);

  // The post, followed through new revisions until something is sent.
  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    request<ContentRecord>(`/content/${encodeURIComponent(contentId)}`, { signal: controller.signal }).then(
      (answer) => {
        setRecord(answer);
        setRecordError("");
      },
      (failure) => !controller.signal.aborted && setRecordError(loadErrorText(failure, contentErrorText)),
    );
    return () => controller.abort();
  }, [contentId, paused, refresh, retry, request]);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const query = new URLSearchParams({ projectId, limit: "100" });
    request<{ items?: DestinationListItem[] }>(`/social/destinations?${query}`, { signal: controller.signal })
      .then(async (answer) => {
        const items = (answer.items ?? []).filter((i) => i?.destination && i.connection);
        if (items.length > 0) return { items };
        const offered = await request<{ items?: { provider: string; available?: boolean }[] }>("/social/providers", { signal: controller.signal }).catch(() => ({ items: [] }));
        return { items, providers: (offered.items ?? []).filter((p) => isPublishPlatform(p.provider) && p.available !== false) };
      })
      .then(
        (loaded) => {
          setAccounts(loaded);
          setAccountsError("");
        },
        (failure) => !controller.signal.aborted && setAccountsError(loadErrorText(failure, contentErrorText)),
      );
    return () => controller.abort();
  }, [projectId, paused, refresh, channelsChanged, retry, request]);

  const revision = record?.currentRevision;
  const revisionId = pinned ?? record?.currentRevisionId ?? "";
  const changedAfterSend = pinned !== null && record !== null && record.currentRevisionId !== pinned;
  const variants = revision?.variants ?? {};
  const { facts } = useMediaFacts(draftMediaIds(variants));
  const sharedFacts = (variants.shared?.media ?? []).map((m) => facts.get(m.mediaId));
  // The shared copy's video, whose shape and length the YouTube row names.
  const sharedVideo = sharedFacts.find((f) => f?.kind === "video");
  const contentType = record ? contentTypeOf(record, sharedFacts) : "post";
  const fit = useMemo(() => postFit(contentType, variants, facts, false), [contentType, variants, facts]);

  const publishable = useMemo(() => (accounts?.items ?? []).filter((i) => isPublishPlatform(i.destination.provider)), [accounts]);
  const elsewhere = (accounts?.items ?? []).filter((i) => !isPublishPlatform(i.destination.provider));

  // Accounts and fit into the lane; remembered ticks apply to accounts it hasn't seen.
  const fitKey = JSON.stringify(fit);
  useEffect(() => {
    if (!accounts || !record) return;
    const saved = readTicks(userId, projectId, contentType);
    dispatch({
      type: "linked",
      accounts: Object.fromEntries(publishable.map((i) => [i.destination.id, i.destination.provider as PublishPlatform])),
      checks: fit,
      remembered: saved.current,
      legacy: saved.legacy,
    });
    // fitKey stands for fit.
  }, [accounts, record !== null, fitKey, userId, projectId, contentType, publishable]);

  const remembered = useRef<Lane | null>(null);
  useEffect(() => {
    if (Object.keys(lane.touched).length === 0 || remembered.current?.ticks === lane.ticks) return;
    remembered.current = lane;
    const ticks = rememberTicks(lane, readTicks(userId, projectId, contentType).current);
    writeTicks(userId, projectId, contentType, { known: [...ticks.known], ticked: [...ticks.ticked] });
  }, [lane, userId, projectId, contentType]);

  // The send queue outlives the sheet: what it holds for this revision shows here.
  const ref: LaneRef = useMemo(() => ({ userId, contentId, revisionId }), [userId, contentId, revisionId]);
  const sends = useSyncExternalStore(sendQueue.subscribe, () => (revisionId ? sendQueue.get(ref) : undefined));
  useEffect(() => {
    if (sends) dispatch({ type: "attempts", admissions: sends.admissions, sentTo: sends.sentTo });
  }, [sends]);
  useEffect(() => {
    if (pinned === null && record && publishPlatforms.some((p) => admissionStarted(lane.admissions[p]))) setPinned(record.currentRevisionId);
  }, [lane.admissions, pinned, record]);

  // Publishing copies of the media each ticked platform reads.
  const ticked = publishPlatforms.filter((p) => tickedAccountsOf(lane, p) > 0 && !lane.disabled[p]);
  const mediaOf = useCallback(
    (platform: PublishPlatform) => (variants[copyKeyFor(platform, Object.keys(variants))] ?? variants.shared)?.media.map((m) => m.mediaId) ?? [],
    [variants],
  );
  const uploads = usePublicationUploads(userId);
  const wantedMedia = [...new Set(ticked.flatMap(mediaOf))].sort().join(",");
  const uploadContext = useMemo(() => ({ accountId: userId, request }), [userId, request]);
  useEffect(() => {
    if (paused || wantedMedia === "") return;
    void uploadPublicationCopies(uploadContext, wantedMedia.split(","));
  }, [wantedMedia, paused, uploadContext]);
  const uploadStates = Object.fromEntries([...uploads].map(([id, s]) => [id, s.state as MediaUpload]));
  const uploadOf = (platform: PublishPlatform): UploadState => uploadState(mediaOf(platform), uploadStates);
  const uploadProblems = [...new Set(ticked.flatMap(mediaOf))].map((id) => uploads.get(id)).filter((s) => s && s.state !== "done");
  // A copy whose file is gone needs the file it was made from.
  const needsFile = [...new Set(ticked.flatMap(mediaOf))].flatMap((id) => {
    const status = uploads.get(id);
    return status && status.state === "needs_file" ? [[id, status] as const] : [];
  });
  const original = useOriginalUpload(() => undefined);

  const onReport = useCallback((platform: PublishPlatform, report: LaneReport | null) => {
    setReports((held) => {
      const before = held[platform];
      if (report === null) {
        if (!before) return held;
        const { [platform]: _gone, ...rest } = held;
        return rest;
      }
      if (before && JSON.stringify(before.status) === JSON.stringify(report.status)) {
        held[platform] = report;
        return held;
      }
      return { ...held, [platform]: report };
    });
  }, []);

  const statuses: Partial<Record<PublishPlatform, PlatformStatus>> = {};
  for (const platform of ticked) {
    const status = reports[platform]?.status;
    statuses[platform] = status
      ? { phase: status.phase === "waiting" ? "checking" : status.phase, ...(status.next ? { next: status.next } : {}), ...(status.schedule ? { schedule: status.schedule } : {}) }
      : { phase: "checking" };
  }
  const platformUploads = Object.fromEntries(ticked.map((p) => [p, uploadOf(p)])) as Partial<Record<PublishPlatform, UploadState>>;
  const gate = sendGate(lane, statuses, platformUploads);
  const crowded = ticked.filter((p) => tickedAccountsOf(lane, p) > maxTickedAccounts);
  const blocked = ticked.filter((p) => reports[p]?.status.phase === "blocked" && !admissionStarted(lane.admissions[p]));

  let label = gate.label;
  let hint = gate.hint;
  let enabled = gate.enabled && !changedAfterSend;
  if (paused) [label, enabled] = [t`Sign in again to publish`, false];
  else if (!accounts) [label, enabled] = [t`Loading channels…`, false];
  if (crowded.length > 0) {
    const max = maxTickedAccounts;
    const crowdedNames = andList(crowded.map(platformName));
    hint = t`One post goes to at most ${max} accounts per platform. Untick some ${crowdedNames} accounts.`;
  }

  const [sending, setSending] = useState(false);
  const send = async () => {
    if (!enabled || !record || sending) return;
    setSending(true);
    // A platform sent anew is checked once more first: a post that went out
    // meanwhile stops the send until the person has read it. An unclear
    // outcome is resent as it was, unchecked.
    const anew = platformsToSend(lane).filter((p) => lane.consent[p] && lane.admissions[p]?.state !== "unknown");
    const stops = await Promise.all(anew.map((p) => reports[p]?.reread() ?? false));
    if (stops.some(Boolean)) {
      setSending(false);
      return;
    }
    const bodyMakers = Object.fromEntries(ticked.filter((p) => reports[p]).map((p) => [p, reports[p]!.makeBody]));
    const failures = new Map<PublishPlatform, unknown>();
    const outcomes = await sendAll(
      lane,
      ref,
      sendQueue,
      bodyMakers,
      (platform, body, key) => {
        const targets = publishable.filter((i) => i.destination.provider === platform && lane.ticks[i.destination.id]);
        return request<{ id: string; title: string }>(`/projects/${encodeURIComponent(projectId)}/publications`, {
          method: "POST",
          body: JSON.stringify({ ...(JSON.parse(body) as object), mutationId: key }),
          channels: { connections: targets.map((i) => i.connection), destinations: targets.map((i) => i.destination) },
        });
      },
      (platform, failure) => {
        failures.set(platform, failure);
        return classifySendFailure(platform, failure);
      },
    );
    setSending(false);
    const sent = outcomes.filter((o) => o.admission.state === "sent");
    for (const { provider } of sent) deleteLane(userId, contentId, revisionId, provider);
    for (const { provider, admission } of outcomes)
      if (admission.state === "failed" && needsRecheck(failures.get(provider))) reports[provider]?.recheck();
    const notices = sendNotices(
      {
        sent: sent.map((o) => o.provider),
        unknown: outcomes.filter((o) => o.admission.state === "unknown").map((o) => o.provider),
        failed: outcomes.filter((o) => o.admission.state === "failed").map((o) => o.provider),
        firstTitle: sent[0]?.admission.title,
      },
      revision?.internalTitle ?? "",
      open.current,
    );
    if (notices.length > 0) setNotice(notices.join(" "));
    if (sent.length > 0) noteJobsChanged();
  };

  if (recordError && !record)
    return (
      <div className="px-5">
        <Notice tone="bad" action={<Button onClick={() => setRetry((n) => n + 1)}>{t`Try again`}</Button>}>
          {recordError}
        </Notice>
      </div>
    );

  const rows = record
    ? channelRows({
        accounts: publishable.map((i) => ({ id: i.destination.id, provider: i.destination.provider as PublishPlatform })),
        fit,
        shared: copyFactsOf(variants.shared ?? { body: "", media: [] }, facts),
        own: Object.fromEntries(
          (Object.entries(OWN_COPY) as [PublishPlatform, string][]).flatMap(([platform, key]) => (variants[key] ? [[platform, copyFactsOf(variants[key]!, facts)]] : [])),
        ),
        ...(sharedVideo ? { video: sharedVideo } : {}),
        canEdit: false,
      })
    : [];
  const uploading = uploadProblems.some((s) => s!.state === "uploading" || s!.state === "checking");
  const uploadFailed = uploadProblems.some((s) => s!.state === "failed" || s!.state === "needs_file");

  return (
    <div className="flex flex-col" data-publish-sheet={contentId}>
      <div className="flex flex-col gap-4 px-5 pb-5">
        {revision && <p className="m-0 text-sm font-medium">{revision.internalTitle}</p>}
        {changedAfterSend && (
          <Notice tone="warn" title={t`This post changed`}>
            {t`A newer version was saved after this was sent. Close this and choose Publish… again to publish the latest version.`}
          </Notice>
        )}
        {accountsError && (
          <Notice tone="bad" action={<Button onClick={() => setRetry((n) => n + 1)}>{t`Try again`}</Button>}>
            {accountsError}
          </Notice>
        )}
        {!accounts && !accountsError && <Skeleton className="h-24 w-full" />}

        {accounts && accounts.items.length === 0 && (
          <div className="flex flex-col gap-2">
            <p className="m-0 text-sm text-muted">{t`No channel is linked to this project yet.`}</p>
            <div className="flex flex-wrap gap-2">
              {(accounts.providers ?? []).map((p) => {
                const name = platformShortName(p.provider);
                return (
                  <Button key={p.provider} type="outlined" disabled={projectRef.archived} icon={<PlatformTile platform={p.provider} />} onClick={() => begin(projectRef, null, panelId, null, p.provider)}>
                    {t`Connect ${name}`}
                  </Button>
                );
              })}
            </div>
          </div>
        )}

        {ticked.length > 0 && (uploading || uploadFailed || uploadProblems.length === 0) && wantedMedia !== "" && (
          <Notice tone={uploadFailed ? "bad" : uploading ? "info" : "ok"} title={uploadFailed ? t`Upload needs you` : uploading ? t`Uploading media` : t`Media uploaded`}>
            {uploading ? t`You can pick channels meanwhile.` : uploadFailed ? uploadProblems.find((s) => s!.message)?.message : t`Uploaded when the post was saved.`}{" "}
            {t`The publishing copy is deleted soon after the post goes out, or kept 7 days after a failed post, and uploaded again from this computer when not published within 7 days.`}
            {needsFile.length > 0 && (
              <span className="mt-2 flex flex-wrap gap-2">
                {needsFile.map(([id, status]) => {
                  const name = status.name;
                  return (
                    <Button key={id} size="small" type="outlined" onClick={() => void original.upload(id)}>
                      {t`Upload ${name} again`}
                    </Button>
                  );
                })}
                {original.chooser}
              </span>
            )}
          </Notice>
        )}

        {blocked.length > 0 && (
          <Notice
            tone="bad"
            title={plural(blocked.length, { one: "# channel can’t take this post", other: "# channels can’t take this post" })}
            action={
              // The sheet follows the newest revision, so a post saved with other media is checked again here.
              record && blocked.some((p) => reports[p]!.status.fix) ? (
                <Button size="small" type="outlined" onClick={() => beginContent({ projectId, record }, panelId, "content-media")}>
                  {t`Change the media`}
                </Button>
              ) : undefined
            }
          >
            <ul className="m-0 flex list-none flex-col gap-1 p-0">
              {blocked.map((p) => {
                const status = reports[p]!.status;
                return (
                  <li key={p}>
                    {platformName(p)}: {status.problems[0]} {status.fix}
                  </li>
                );
              })}
            </ul>
          </Notice>
        )}

        {rows.length > 0 && (
          <ChannelRowsList
            rows={rows}
            items={publishable.map((i) => ({ connection: i.connection, destination: { id: i.destination.id, name: i.destination.name ?? "" } }))}
            ticks={lane.ticks}
            frozen={(row) => admissionStarted(lane.admissions[row.provider])}
            panelId={panelId}
            onTick={(id, on) => dispatch({ type: "tick", id, on })}
            onAction={() => undefined}
          />
        )}
        {elsewhere.length > 0 && (
          <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm text-muted">
            {elsewhere.map((i) => (
              <li key={i.destination.id} className="flex items-center gap-2">
                <PlatformTile platform={i.destination.provider} /> {i.destination.name} · {t`Coming soon`}
              </li>
            ))}
          </ul>
        )}

        {crowded.length > 0 && <Notice tone="warn">{hint}</Notice>}

        {record &&
          ticked.map((platform) => {
            const laneAccounts: LaneAccount[] = publishable.filter((i) => i.destination.provider === platform && lane.ticks[i.destination.id]);
            return (
              <LaneCard
                key={platform}
                panelId={panelId}
                platform={platform}
                accounts={laneAccounts}
                project={projectRef}
                userId={userId}
                content={{ id: contentId, version: record.version, revisionId, variantKey: copyKeyFor(platform, Object.keys(variants)) }}
                upload={laneUploadState(mediaOf(platform), uploadStates)}
                admission={lane.admissions[platform]}
                admitted={admissionStarted(lane.admissions[platform])}
                consented={Boolean(lane.consent[platform])}
                local={localRevision}
                focus={focus?.platform === platform ? focus.n : 0}
                dispatch={dispatch}
                onReport={onReport}
                onMediaMissing={(ids) => void uploadPublicationCopies(uploadContext, ids)}
              />
            );
          })}
      </div>
      <SheetFooter className="flex-col items-stretch gap-1">
        {hint && !enabled && crowded.length === 0 && (
          <button
            type="button"
            className="m-0 self-start border-0 bg-transparent p-0 text-left text-sm text-muted underline-offset-2 hover:underline"
            onClick={() => gate.focus && setFocus((held) => ({ platform: gate.focus!, n: (held?.n ?? 0) + 1 }))}
          >
            {hint}
          </button>
        )}
        <Button disabled={!enabled || sending} loading={sending} onClick={() => void send()} data-publish-send="">
          {label}
        </Button>
      </SheetFooter>
    </div>
  );
}

export const publishSheetTitle = () => translate`Publish`;
