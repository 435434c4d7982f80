// The review of one platform, as an agent's request is approved: a main
// account (and further ones), the same check as the Publish sheet, settings
// edited in a sheet of their own, now or the suggested time, the consent
// sentence, and one publication. Settings and consent are always the
// person's own; for TikTok and YouTube it can also save the agent preset.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice, Select, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useRequestContext } from "../../../app/RequestContext";
import { loadErrorText } from "../../../app/helpers";
import { useProjectPanels } from "../../projects/panel-context";
import { useOpenAuthorizePanel } from "../../channels/ChannelPanels";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import { errorCode } from "../../content/error-texts";
import type { ContentRecord } from "../../content/content-records";
import { consentHint, consentSentence, presetSentence } from "../rules/consent-texts";
import { createSettingsStore, presetTextVersion, type ThreadsSettings } from "../rules/platform-settings";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { presetSaveBody } from "../presets/preset-rules";
import { publicationErrorMessage } from "../sheet/publication-errors";
import { maxTickedAccounts } from "../gate/publish-ticks";
import { notePublicationRequestsChanged } from "../requests/request-changes";
import type { RequestReviewContext } from "../requests/request-records";
import { laneEngines, syncThreadsAltText, type AnySettings } from "./lane-engines";
import { outdatedConsentText } from "./lane-phase";
import { preflightBody, preflightRoute, type PreflightAnswer } from "./preflight";
import { summaryOf } from "./LaneCard";
import { furtherHeading, furtherRefusedText, noAccountText, notEligibleText, reviewTitle, sentNotice } from "./review-texts";
import { ReviewMedia } from "./ReviewMedia";
import { ReviewCopy, SentBeforeNotices } from "./ReviewPost";
import { readSentBefore, sentBeforeKeys, unseenPosts, unseenStopText } from "./review-post";
import { andList } from "../../content/composer/composer-texts";
import { useSentBefore } from "./useSentBefore";
import { noteJobsChanged } from "../section/jobs-changed";
import { openPublication } from "../sheet/open-publication";
import { openInPublishing } from "../section/open-in-publishing";
import { checkFailureText } from "./usePlatformLane";
import { openReviewSettings } from "./ReviewSettingsSheet";
import { SentenceText } from "./SentenceText";
import { LaneWhen } from "./LaneWhen";
import { mergeAvailability, schedulingOption } from "./scheduling-option";
import { useScheduleChoice } from "./useScheduleChoice";
import { makePublishBody, NotCheckedError } from "./body-maker";
import type { DestinationListItem } from "./PublishSheet";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

export interface PlatformReviewInput {
  platform: PublishPlatform;
  contentId: string;
  projectId: string;
  variantKey: string;
  request?: RequestReviewContext;
}

export function openPlatformReview(openPanel: OpenPanel, input: PlatformReviewInput, parentId?: string) {
  const key = `review:${input.platform}:${input.contentId}:${input.request?.requestId ?? ""}`;
  openPanel(() => reviewTitle(input.platform), (id) => <PlatformReviewSheet panelId={id} {...input} />, parentId, 640, key);
}

interface Check {
  settings: AnySettings | undefined;
  answer?: PreflightAnswer;
  error?: string;
  authorize?: boolean;
}

function PlatformReviewSheet({ panelId, platform, contentId, projectId, variantKey, request: asked }: PlatformReviewInput & { panelId: string }) {
  const { t } = useLingui();
  const { request, paused, refresh, setNotice, records } = useRequestContext();
  const panels = useProjectPanels();
  const openAuthorize = useOpenAuthorizePanel();
  const { localRevision, refresh: channelsChanged } = useChannelWorkspace();
  const engine = laneEngines[platform];
  const name = platformName(platform);
  const store = useMemo(() => createSettingsStore<AnySettings & object>(), []);
  const pane = useSyncExternalStore(store.subscribe, store.get);

  const [record, setRecord] = useState<ContentRecord | null>(null);
  const [accounts, setAccounts] = useState<DestinationListItem[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const [mainId, setMainId] = useState("");
  const mainRef = useRef(mainId);
  mainRef.current = mainId;
  const requestTaken = useRef(false);
  const [further, setFurther] = useState<Record<string, boolean>>({});
  const [check, setCheck] = useState<Check | null>(null);
  const [checking, setChecking] = useState(false);
  const [again, setAgain] = useState(0);
  // The request's suggested time to start with; the time is the person's to choose.
  const timing = useScheduleChoice(platform, asked?.schedule);
  const [preset, setPreset] = useState(false);
  const [busy, setBusy] = useState(false);
  const [sendError, setSendError] = useState("");
  // The accounts where a post went out while the person read: the send stopped on them.
  const [unseenOn, setUnseenOn] = useState<string[]>([]);
  const [outdated, setOutdated] = useState(false);
  // Once sent the sheet reads as sent: uncovered again, it offers no second send.
  const [sent, setSent] = useState<{ publicationId: string; notice: string } | null>(null);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const query = new URLSearchParams({ projectId, provider: platform, limit: "100" });
    Promise.all([
      request<ContentRecord>(`/content/${encodeURIComponent(contentId)}`, { signal: controller.signal }),
      request<{ items?: DestinationListItem[] }>(`/social/destinations?${query}`, { signal: controller.signal }),
    ]).then(
      ([content, listed]) => {
        setRecord(content);
        const items = (listed.items ?? []).filter((i) => i?.destination?.provider === platform);
        setAccounts(items);
        setLoadError("");
        const held = mainRef.current;
        if (held && items.some((i) => i.destination.id === held)) return;
        // The request's accounts are taken once: the first still linked is the main one.
        const wanted = asked && !requestTaken.current ? asked.destinationIds.filter((id) => items.some((i) => i.destination.id === id)) : [];
        if (wanted.length > 0) {
          requestTaken.current = true;
          setFurther(Object.fromEntries(wanted.slice(1).map((id) => [id, true])));
          setMainId(wanted[0]!);
        } else setMainId(items.length === 1 ? items[0]!.destination.id : "");
      },
      (failure) => !controller.signal.aborted && setLoadError(loadErrorText(failure, (other) => publicationErrorMessage(other, platform))),
    );
    return () => controller.abort();
  }, [contentId, projectId, platform, paused, refresh, channelsChanged, request, asked]);

  const main = accounts?.find((i) => i.destination.id === mainId);
  const revisionId = record?.currentRevisionId ?? "";
  // The main account's earlier posts the person was shown: another set asks for consent again.
  const mainShown = useRef<string | null>(null);
  const showMain = (answer: PreflightAnswer) => {
    const keys = `${answer.destination?.id ?? ""} ${sentBeforeKeys(readSentBefore(answer.sentBefore))}`;
    if (mainShown.current !== null && mainShown.current !== keys) store.consent(false);
    mainShown.current = keys;
  };

  // The check of the main account, with the committed settings once there are some.
  useEffect(() => {
    if (!main || !revisionId || paused) return;
    const controller = new AbortController();
    const settings = store.get().settings;
    setChecking(true);
    request<PreflightAnswer>(preflightRoute(platform), {
      method: "POST",
      body: preflightBody({ contentId, revisionId, variantKey, destinationId: main.destination.id, settings: settings === undefined ? undefined : engine.payload(settings) }),
      channels: { connections: [main.connection], destinations: [main.destination] },
      signal: controller.signal,
    }).then(
      (answer) => {
        setChecking(false);
        const held = store.get().settings as (AnySettings & { format?: string }) | undefined;
        let made = held;
        if (!held || (held.format !== undefined && held.format !== answer.format)) {
          made = engine.defaults(answer) as AnySettings & object;
          store.reset(made);
        } else if (platform === "threads") {
          const synced = syncThreadsAltText(held as ThreadsSettings, answer);
          if (synced !== held) {
            store.reset(synced);
            made = synced;
          }
        }
        showMain(answer);
        setCheck({ settings: made === held ? settings : undefined, answer });
        // Settings made from the copy are checked at once when they pass their own checks.
        if (made !== held && made && Object.keys(engine.validate(made, answer)).length === 0) store.commit();
      },
      (failure) => {
        if (controller.signal.aborted) return;
        setChecking(false);
        const code = errorCode(failure) || String((failure as { code?: unknown }).code ?? "");
        if (code === "channel_authorization_required" || code === "channel_authorization_lost") return setCheck({ settings, authorize: true });
        const message = checkFailureText(failure, platform);
        // Facebook refuses settings it can't take; the earlier answer still stands.
        setCheck((before) => (platform === "facebook" && code === "validation_failed" && settings && before?.answer ? { ...before, error: message } : { settings, error: message }));
      },
    );
    return () => controller.abort();
  }, [main, revisionId, pane.commit, paused, refresh, localRevision, again, platform, contentId, variantKey, engine, request, store]);

  const answer = check?.answer;
  const fresh = Boolean(answer) && check?.settings === pane.settings && pane.settings !== undefined;
  const issues = pane.settings ? engine.validate(pane.settings, answer) : {};
  const eligible = Boolean(answer?.eligible) && (answer?.blockers.length ?? 0) === 0;
  const wordingOutdated = outdated || (answer?.submission?.consentTextVersion !== undefined && answer.submission.consentTextVersion !== engine.textVersion);

  const furtherIds = Object.keys(further).filter((id) => further[id] && id !== mainId);
  const furtherItems = (accounts ?? []).filter((i) => furtherIds.includes(i.destination.id));
  const crowded = 1 + furtherIds.length > maxTickedAccounts;
  const names = [main?.destination.name ?? "", ...furtherItems.map((i) => i.destination.name ?? "")];
  // Where this revision already went: the main account's check says it, the further accounts' are asked as they are ticked.
  const earlier = useSentBefore({ platform, contentId, revisionId, variantKey, accounts: furtherItems });
  const wentBefore = [
    ...(main && answer ? [{ id: main.destination.id, name: main.destination.name ?? "", sent: readSentBefore(answer.sentBefore) }] : []),
    ...furtherItems.map((i) => ({ id: i.destination.id, name: i.destination.name ?? "", sent: earlier.sentBefore(i.destination.id) })),
  ];

  const option = schedulingOption(platform, mergeAvailability(answer ? [answer.submission?.scheduling] : []));
  timing.follow(option);
  const { scheduled, at, error: timeError } = timing;
  const youtubeRule = scheduled && platform === "youtube" && (pane.settings as { privacyStatus?: string } | undefined)?.privacyStatus !== "public";

  const canConsent = fresh && eligible && !checking && !check?.error && !check?.authorize && !wordingOutdated;
  const canSend = pane.consent && canConsent && !busy && !timeError && !youtubeRule && !crowded && !paused;
  const presetOffered = (platform === "tiktok" || platform === "youtube") && Boolean((main?.destination as { consentPresetAvailable?: boolean } | undefined)?.consentPresetAvailable) && furtherIds.length === 0;
  const branded = (pane.settings as { commercial?: { brandedContent?: boolean } | null } | undefined)?.commercial?.brandedContent === true;
  const sentence = consentSentence(platform, { accounts: names, scheduled, branded });

  useEffect(() => {
    if (!pane.consent) setPreset(false);
    else setUnseenOn([]);
  }, [pane.consent]);

  const withdraw = () => store.consent(false);

  const send = async () => {
    if (!canSend || !main || !answer || !pane.settings || !record) return;
    setBusy(true);
    setSendError("");
    const payload = engine.payload(pane.settings);
    try {
      // Every account is checked once more with these settings: the further
      // ones must take the post, and a post that went out meanwhile (on any
      // of them) is read before anything is sent.
      const [again, ...checked] = await Promise.all(
        [main, ...furtherItems].map((item) =>
          request<PreflightAnswer>(preflightRoute(platform), {
            method: "POST",
            body: preflightBody({ contentId, revisionId, variantKey, destinationId: item.destination.id, settings: payload }),
            channels: { connections: [item.connection], destinations: [item.destination] },
          }).then((a) => ({ item, answer: a })),
        ),
      );
      const refused = checked.find((c) => !c.answer.eligible || c.answer.blockers.length > 0);
      if (refused) {
        const reasons = refused.answer.blockers.map((b) => b.message).join(" ") || notEligibleText();
        setSendError(furtherRefusedText(platform, refused.item.destination.name ?? "", reasons));
        setBusy(false);
        return;
      }
      const shown = (id: string) => (id === main.destination.id ? readSentBefore(answer.sentBefore) : earlier.sentBefore(id));
      const unseen = [again!, ...checked].filter((c) => unseenPosts(shown(c.item.destination.id), readSentBefore(c.answer.sentBefore)).length > 0);
      if (unseen.length > 0) {
        for (const c of unseen)
          if (c.item === main) {
            showMain(c.answer);
            setCheck((held) => (held?.answer === answer ? { ...held, answer: c.answer } : held));
          }
          else earlier.learn(c.item.destination.id, c.answer);
        store.consent(false);
        setUnseenOn(unseen.map((c) => c.item.destination.name ?? ""));
        setBusy(false);
        return;
      }
      const targets = [again!, ...checked];
      // The same body as the Publish sheet's, with the request it approves.
      const body = makePublishBody({
        platform,
        contentId,
        revisionId,
        variantKey,
        when: timing.when,
        textVersion: engine.textVersion,
        settings: payload,
        accounts: targets.map((c) => ({ destinationId: c.item.destination.id, answer: c.answer })),
        fresh: true,
        running: false,
        ...(asked ? { requestId: asked.requestId } : {}),
      });
      const job = await request<{ id: string; title: string }>(`/projects/${encodeURIComponent(projectId)}/publications`, {
        method: "POST",
        body,
        channels: { connections: targets.map((c) => c.item.connection), destinations: targets.map((c) => c.item.destination) },
      });
      const savePreset = preset && presetOffered;
      store.consent(false);
      setFurther({});
      noteJobsChanged();
      notePublicationRequestsChanged();
      const title = job.title || record.currentRevision.internalTitle;
      let notice = sentNotice(platform, title, scheduled ? at : undefined);
      if (savePreset) {
        try {
          const versions = presetSentence(platform as "tiktok" | "youtube", main.destination.name ?? "");
          await request(`/social/destinations/${encodeURIComponent(main.destination.id)}/consent-preset`, {
            method: "PUT",
            body: JSON.stringify(presetSaveBody(platform, pane.settings as unknown as Record<string, unknown>, versions.consentTextVersion, presetTextVersion)),
          });
        } catch (failure) {
          const warning =
            errorCode(failure) === "consent_outdated" ? t`The consent wording changed while you were reviewing. Review your next post to save a preset.` : publicationErrorMessage(failure, platform);
          notice = t`${notice} The preset wasn’t saved: ${warning}`;
          setSendError(t`Posted, but the preset wasn’t saved`);
        }
      }
      setNotice(notice);
      setBusy(false);
      setSent({ publicationId: job.id, notice });
      openPublication(panels, job.id, (records.get(projectId) as { name?: string } | undefined)?.name ?? "", panelId);
    } catch (failure) {
      store.consent(false);
      notePublicationRequestsChanged();
      const code = errorCode(failure);
      if (code === "consent_outdated" && platform === "youtube") setOutdated(true);
      setSendError(failure instanceof NotCheckedError ? failure.message : publicationErrorMessage(failure, platform));
      if (platform === "facebook" && (code === "publication_changed" || code === "consent_outdated")) setAgain((n) => n + 1);
      setBusy(false);
    }
  };

  if (sent)
    return (
      <div className="flex flex-col" data-platform-review={platform} data-review-sent="">
        <div className="flex flex-col gap-4 px-5 pb-5 text-sm">
          {record && <span className="text-base font-semibold">{record.currentRevision.internalTitle}</span>}
          <Notice tone="ok" title={t`Sent`}>
            {sent.notice}
          </Notice>
          {sendError && <Notice tone="warn">{sendError}</Notice>}
          <Button type="outlined" className="self-start" onClick={() => openInPublishing({ projectId, publicationId: sent.publicationId })}>
            {t`Open in Publishing`}
          </Button>
        </div>
        <SheetFooter>
          <Button onClick={() => panels.close(panelId)}>{t`Done`}</Button>
        </SheetFooter>
      </div>
    );
  if (loadError)
    return (
      <div className="px-5">
        <Notice tone="bad" action={<Button onClick={() => setAgain((n) => n + 1)}>{t`Try again`}</Button>}>
          {loadError}
        </Notice>
      </div>
    );
  if (!accounts || !record) return <Skeleton className="mx-5 h-40" />;
  if (accounts.length === 0)
    return (
      <div className="px-5">
        <Notice tone="warn">{noAccountText(platform)}</Notice>
      </div>
    );

  const label = scheduled && at ? t`Schedule on ${name} for ${at}` : platform === "youtube" ? t`Upload to YouTube` : t`Publish to ${name}`;
  const shownBlockers = (answer?.blockers ?? []).filter((b) => fresh || !b.field);
  const hasIssues = Object.keys(issues).length > 0;

  return (
    <div className="flex flex-col" data-platform-review={platform}>
      <div className="flex flex-col gap-4 px-5 pb-5 text-sm">
        <span className="text-base font-semibold">{record.currentRevision.internalTitle}</span>
        <div className="flex flex-col gap-1">
          <label id={`${panelId}-main`} className="font-medium">
            {t`Account`}
          </label>
          <Select
            aria-labelledby={`${panelId}-main`}
            value={mainId || undefined}
            placeholder={t`Choose an account`}
            options={accounts.map((i) => ({ value: i.destination.id, label: i.destination.name ?? i.destination.id }))}
            onChange={(value) => {
              setMainId(String(value ?? ""));
              withdraw();
            }}
          />
        </div>
        {accounts.length > 1 && mainId && (
          <fieldset className="m-0 flex flex-col gap-1 border-0 p-0">
            <legend className="mb-1 font-medium">{furtherHeading(platform)}</legend>
            {accounts
              .filter((i) => i.destination.id !== mainId)
              .map((i) => (
                <Checkbox
                  key={i.destination.id}
                  id={`${panelId}-further-${i.destination.id}`}
                  checked={Boolean(further[i.destination.id])}
                  label={i.destination.name}
                  onCheckedChange={(on) => {
                    setFurther((held) => ({ ...held, [i.destination.id]: on === true }));
                    withdraw();
                  }}
                />
              ))}
          </fieldset>
        )}
        {crowded && (
          <Notice tone="warn">
            {(() => {
              const max = maxTickedAccounts;
              const crowdedNames = name;
              return t`One post goes to at most ${max} accounts per platform. Untick some ${crowdedNames} accounts.`;
            })()}
          </Notice>
        )}

        {platform === "facebook" && <p className="m-0 text-muted">{t`Page posts are public. Facebook has no audience setting for them here.`}</p>}
        {platform === "threads" && (
          <p className="m-0 text-muted">
            {(() => {
              const quota = answer?.facts?.quota;
              if (!quota) return t`Posting limit unknown: Threads did not report it. Threads allows 250 posts per account in 24 hours.`;
              const { remaining, total } = quota;
              return t`${remaining} of ${total} posts left in the last 24 hours`;
            })()}
          </p>
        )}
        {platform === "tiktok" && answer?.access?.audit !== "audited" && (
          <p className="m-0 text-muted">{t`Only you, for now. TikTok posts from Pellora stay private (“Only me”) until TikTok approves Pellora for public posts.`}</p>
        )}

        {platform === "youtube" && <p className="m-0 text-muted">{t`YouTube may still restrict the visibility of videos uploaded by apps it hasn’t verified.`}</p>}

        {check?.authorize && main && (
          <Notice tone="warn" action={<Button size="small" type="outlined" onClick={() => openAuthorize(main.connection, main.destination, panelId)}>{t`Authorize on this computer`}</Button>}>
            {t`${name} isn’t authorized on this computer.`}
          </Notice>
        )}
        {check?.error && (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={() => setAgain((n) => n + 1)}>{t`Retry check`}</Button>}>
            {check.error}
          </Notice>
        )}
        {checking && !answer && <Skeleton className="h-20 w-full" />}

        {pane.settings && (
          <div className="flex items-center gap-2">
            <span className="flex-1 text-muted">{summaryOf(platform, pane.settings)}</span>
            <Button size="small" type="outlined" onClick={() => openReviewSettings(panels.openPanel, panelId, platform, store, answer, panels.close)}>
              {t`Settings`}
            </Button>
          </div>
        )}
        {pane.settings && answer && !fresh && !checking && (
          <Notice
            tone="warn"
            action={
              <Button size="small" type="outlined" disabled={hasIssues} onClick={() => store.commit()}>
                {t`Check these settings`}
              </Button>
            }
          >
            {pane.changed ? t`Settings changed. They are not checked yet, and any earlier consent no longer applies.` : t`These settings are not checked yet.`}
          </Notice>
        )}
        {pane.settings && <ReviewCopy platform={platform} settings={pane.settings} />}
        {shownBlockers.length > 0 && (
          <ul className="m-0 flex list-none flex-col gap-1 p-0 text-bad" data-review-blockers="">
            {shownBlockers.map((b, i) => (
              <li key={i}>{b.message}</li>
            ))}
          </ul>
        )}
        {answer && <ReviewMedia answer={answer} showAltText={platform === "threads"} onUploaded={() => setAgain((n) => n + 1)} />}

        <LaneWhen
          platform={platform}
          option={option}
          scheduled={scheduled}
          choice={timing.choice}
          error={timeError}
          disabled={busy}
          onScheduled={(on) => {
            timing.setScheduled(on);
            withdraw();
          }}
          onChoice={(next) => {
            timing.setChoice(next);
            withdraw();
          }}
        />
        {youtubeRule && <span className="text-bad">{t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now.`}</span>}

        <SentBeforeNotices accounts={wentBefore} revisionId={revisionId} />
        {wordingOutdated && <Notice tone="bad">{outdatedConsentText()}</Notice>}
        <div className="flex flex-col gap-1">
          <Checkbox id={`${panelId}-consent`} checked={pane.consent} disabled={!canConsent && !pane.consent} label={<SentenceText parts={sentence.parts} />} onCheckedChange={(on) => store.consent(on === true)} />
          <span className="pl-7 text-xs text-muted">{canConsent ? consentHint() : t`You can confirm once the checks pass.`}</span>
        </div>
        {presetOffered && (
          <div className="flex flex-col gap-1">
            <Checkbox
              id={`${panelId}-preset`}
              checked={preset}
              disabled={!pane.consent}
              label={<SentenceText parts={presetSentence(platform as "tiktok" | "youtube", main?.destination.name ?? "", branded).parts} />}
              onCheckedChange={(on) => setPreset(on === true)}
            />
            <span className="pl-7 text-xs text-muted">{t`Optional. Saves a preset for this account; you can revoke it in Channels.`}</span>
          </div>
        )}
        {unseenOn.length > 0 && <Notice tone="bad">{unseenStopText(andList(unseenOn))}</Notice>}
        {sendError && <Notice tone="bad">{sendError}</Notice>}
      </div>
      <SheetFooter>
        <Button disabled={!canSend} loading={busy} onClick={() => void send()} data-review-send="">
          {label}
        </Button>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
