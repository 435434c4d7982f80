// One publication and, per account, what happened to it, with the few
// actions that are safe in each state. Nothing is sent again by itself after
// an unclear outcome: the person decides, and acknowledges that it may post twice.
import { useCallback, useEffect, useMemo, useState } from "react";
import { plural } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Badge, Button, Notice, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { loadErrorText } from "../../../app/helpers";
import { usePanelOnTop } from "../../projects/panel-context";
import { fullTime, relativeTime } from "../../../i18n/formats";
import { publicationErrorMessage } from "./publication-errors";
import { noteJobsChanged, useJobsChanges } from "../section/jobs-changed";
import { ChecksStoppedNotice } from "../section/ChecksStoppedNotice";
import { useDueChecks } from "../section/useDueChecks";
import { formatAndMedia } from "../section/publishing-texts";
import { TargetCounts, usePublicationStats } from "../stats/TargetCounts";
import { refreshOnDemand } from "../stats/on-demand-refresh";
import { isStatPlatform, type StatsItem } from "../stats/stats-records";
import { postStatsRefresh } from "../stats/stats-local";
import { useStatsAccounts } from "../stats/useStatsAccounts";
import { useOpenAuthorizePanel } from "../../channels/ChannelPanels";
import { useStatsStore } from "../stats/stats-store";
import { cancel, missingAuthorization, targetAction, type TargetAction } from "./publication-actions";
import { readPublication, timeOf, type Publication, type PublicationTarget } from "./publication-records";
import { canCancelTarget, canReschedule, groupLabel, providerName, resumeChecksFirst, targetStateLabel, tone } from "./publication-states";
import { RescheduleForm } from "./RescheduleForm";
import { TargetStory } from "./TargetStory";
import { holdLine } from "./publication-consent-hold";

const ACTIVE_EVERY_MS = 15_000;
const ACTIVE = new Set(["scheduled_on_platform", "queued", "dispatching", "sending", "processing", "action_required", "unknown"]);

export function PublicationSheet({ publicationId, projectName, close, panelId }: { publicationId: string; projectName: string; close: () => void; panelId?: string }) {
  const { t } = useLingui();
  const { request, paused, session, setNotice: setWindowNotice } = useRequestContext();
  const changes = useJobsChanges();
  const store = useStatsStore(session.user.id);
  const accounts = useStatsAccounts();
  const [publication, setPublication] = useState<Publication | null>(null);
  const [loadError, setLoadError] = useState("");
  const [again, setAgain] = useState(0);
  const [mode, setMode] = useState<"view" | "reschedule" | "cancel">("view");
  const [notice, setNotice] = useState<{ tone: "ok" | "bad"; title?: string; text: string; action?: React.ReactNode } | null>(null);
  // The local authorization of the held accounts when the platform refused a
  // cancel for lack of it: cancelling again waits until that changes.
  const [cancelRefusedAt, setCancelRefusedAt] = useState<string | null>(null);
  const openAuthorize = useOpenAuthorizePanel();
  const [busy, setBusy] = useState(false);
  const dueState = useDueChecks(useMemo(() => (publication ? [publication] : null), [publication]));
  // Counts are loaded, and reloaded every minute, only while the person sees them.
  const onTop = usePanelOnTop(panelId);
  const counts = usePublicationStats(publicationId, onTop && (publication?.targets.some((target) => target.state === "published" && isStatPlatform(target.provider)) ?? false));

  const active = publication?.targets.some((target) => ACTIVE.has(target.state)) ?? false;
  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const load = () =>
      request<Publication>(`/publications/${encodeURIComponent(publicationId)}`, { signal: controller.signal, read: readPublication }).then(
        (answer) => {
          setPublication(answer);
          setLoadError("");
        },
        (failure) => !controller.signal.aborted && setLoadError(loadErrorText(failure, publicationErrorMessage)),
      );
    void load();
    const timer = active ? setInterval(load, ACTIVE_EVERY_MS) : undefined;
    return () => {
      controller.abort();
      clearInterval(timer);
    };
  }, [request, paused, publicationId, changes, again, active]);

  // Refresh reloads the post and asks the platforms for the counts of its published accounts.
  const refresh = async () => {
    setAgain((n) => n + 1);
    const items = (publication?.targets ?? []).filter((target) => target.state === "published").map((target) => store.item(target.id)).filter((item): item is StatsItem => item !== undefined);
    if (items.length === 0) return;
    const outcome = await refreshOnDemand(items, accounts.local, (group) => postStatsRefresh(request, group), (results) => store.note(results), store.refuseAfter);
    if (outcome.failure) setNotice({ tone: "bad", text: outcome.failure });
    counts.retry();
  };

  const settle = useCallback((answer: Publication) => {
    setPublication(answer);
    noteJobsChanged();
  }, []);

  const failed = (failure: unknown, platform: string) => {
    const name = providerName(platform);
    if (missingAuthorization(failure)) setNotice({ tone: "bad", title: t`${name} isn’t authorized on this computer.`, text: t`Authorize it on this computer, then try again. Nothing was sent.` });
    else setNotice({ tone: "bad", text: publicationErrorMessage(failure, platform) });
  };

  const act = async (target: PublicationTarget, action: TargetAction, acknowledge = false) => {
    if (!publication) return;
    setBusy(true);
    setNotice(null);
    try {
      settle(await targetAction(request, publication, target, action, acknowledge));
      const name = providerName(target.provider);
      if (action === "send_again")
        setNotice({ tone: "ok", text: acknowledge ? t`Queued to send again as a new attempt. The unclear attempt stays in the history.` : t`Queued to send again with the same approved settings. Checks run first.` });
      // Only a resume that ran the checks again has passed them.
      if (action === "resume" && resumeChecksFirst(target)) setNotice({ tone: "ok", text: t`Checks passed. Sending it to ${name} again; its result shows here.` });
    } catch (failure) {
      failed(failure, target.provider);
    } finally {
      setBusy(false);
    }
  };

  if (!publication)
    return (
      <div className="flex flex-col gap-3 p-5" data-publication-sheet={publicationId}>
        {loadError ? (
          <Notice tone="bad" action={<Button onClick={() => setAgain((n) => n + 1)}>{t`Try again`}</Button>}>
            {loadError}
          </Notice>
        ) : (
          <Skeleton />
        )}
      </div>
    );

  const now = Date.now();
  const title = publication.title;
  const created = publication.createdAt ? relativeTime(publication.createdAt, now) : "";
  const scheduled = publication.mode === "scheduled";
  const held = publication.targets.filter((target) => target.state === "scheduled_on_platform" && (timeOf(target.dueAt) ?? 0) > now);
  const cancellable = publication.targets.filter((target) => canCancelTarget(target, now));
  const reschedulable = canReschedule(publication, now) && publication.targets.some((target) => target.state === "scheduled_on_platform");
  const localZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const zone = publication.timeZone ?? "UTC";
  const dueAt = publication.dueAt ?? undefined;
  const attempts = publication.targets.reduce((sum, target) => sum + (target.attempts?.length ?? 0), 0);
  const due = dueAt ? fullTime(dueAt, zone) : "";
  const localDue = dueAt ? fullTime(dueAt, localZone) : "";
  const revision = publication.revisionNumber ?? "";
  const hold = holdLine(publication);
  const authorizeOf = (target: PublicationTarget) => {
    const account = accounts.account(target);
    return account ? () => openAuthorize(account.connection, target.provider === "facebook" ? account.destination : null, panelId) : undefined;
  };
  const heldLocal = held.map((target) => accounts.local({ connectionId: target.connectionId ?? "", destinationId: target.destinationId })).join(",");
  const cancelWaits = held.length > 0 && cancelRefusedAt === heldLocal;

  return (
    <div className="flex flex-col gap-4 p-5" data-publication-sheet={publication.id}>
      <div className="flex flex-col gap-1">
        <p className="text-sm text-muted">{scheduled ? t`${projectName} · Scheduled · created ${created}` : t`${projectName} · Published now · created ${created}`}</p>
        <h2 className="text-lg font-semibold text-text">{title}</h2>
        <div className="flex flex-wrap items-center gap-2 text-sm text-muted">
          <Badge tone={tone(publication.summary)}>{groupLabel(publication.summary)}</Badge>
          <span>{formatAndMedia(publication)}</span>
        </div>
        {publication.contentId === null && (
          <p className="text-sm text-muted" data-deleted-content="">
            {t`Its content was deleted; the snapshot you approved is kept with this post.`}
          </p>
        )}
        {dueAt && (
          <p className="text-sm text-text">
            {held.length > 0 ? t`Goes out ${due}` : due}
            {zone !== localZone && <span className="text-muted"> · {t`${localDue} on this computer`}</span>}
            <span className="text-muted"> · {relativeTime(dueAt, now)}</span>
          </p>
        )}
      </div>

      <ChecksStoppedNotice stoppedBy={dueState.stoppedBy} parentId={panelId} />
      {notice && (
        <Notice tone={notice.tone} title={notice.title} action={notice.action}>
          {notice.text}
        </Notice>
      )}

      {mode === "reschedule" && (
        <RescheduleForm
          publication={publication}
          onCancel={() => setMode("view")}
          onDone={(answer, text) => {
            settle(answer);
            // The sheet closes: the window's notice carries the news.
            setWindowNotice(text);
            close();
          }}
        />
      )}
      {mode === "cancel" && (
        <CancelConfirm
          publication={publication}
          held={held}
          cancellable={cancellable}
          onBack={() => setMode("view")}
          onDone={(answer) => {
            settle(answer);
            setMode("view");
            const count = answer.targets.filter((target) => target.state === "cancelled").length - publication.targets.filter((target) => target.state === "cancelled").length;
            const cancelled = plural(count, { one: "# account", other: "# accounts" });
            setNotice({ tone: "ok", text: t`Cancelled ${cancelled} for ${title}. Check the post for the actual result of each account.` });
          }}
          onFailed={(failure) => {
            setMode("view");
            const platform = held[0]?.provider ?? publication.targets[0]?.provider ?? "";
            const name = providerName(platform);
            const first = held[0];
            if (!first || !missingAuthorization(failure)) return failed(failure, platform);
            const page = first.destinationName ?? name;
            const heldAt = first.dueAt ? fullTime(first.dueAt, zone) : "";
            const authorize = authorizeOf(first);
            setCancelRefusedAt(heldLocal);
            setNotice({
              tone: "bad",
              title: t`${name} didn’t cancel this post.`,
              text: t`${page} isn’t authorized on this computer. The post is still scheduled for ${heldAt}.`,
              action: authorize && (
                <Button size="small" type="outlined" onClick={authorize}>
                  {t`Authorize on this computer`}
                </Button>
              ),
            });
          }}
        />
      )}

      <div className="flex flex-col gap-3">
        {publication.targets.map((target) => (
          <section key={target.id} className="flex flex-col gap-2 rounded-lg border border-border p-3" data-target={target.id}>
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="font-semibold text-text">{target.destinationName ?? providerName(target.provider)}</span>
              <Badge tone={tone(target.state)}>{targetStateLabel(target)}</Badge>
            </div>
            <TargetStory
              publication={publication}
              target={target}
              busy={busy}
              stopped={Boolean(dueState.stoppedBy)}
              act={act}
              reschedule={() => setMode("reschedule")}
              cancel={() => setMode("cancel")}
              authorize={authorizeOf(target)}
            />
            {target.state === "published" && <TargetCounts target={target} {...counts} accounts={accounts} panelId={panelId} />}
          </section>
        ))}
      </div>

      <details className="text-sm text-muted">
        <summary className="cursor-pointer text-text">{t`Details`}</summary>
        <p>{revision !== "" ? t`Revision ${revision}, as it was when you confirmed` : ""}</p>
        {hold && <p>{hold}</p>}
        <p>{publication.id}</p>
        <p className="mt-2 font-semibold text-text">{attempts > 0 ? t`Send attempts · ${attempts}` : t`Not sent yet.`}</p>
        {publication.targets.flatMap((target) =>
          (target.attempts ?? []).map((attempt) => (
            <p key={`${target.id}-${attempt.n}`}>
              {attempt.n} · {fullTime(attempt.startedAt)} · {attempt.result}
              {attempt.providerCode ? ` (${attempt.providerCode})` : ""} · {attempt.publishId ?? t`No post ID yet`}
            </p>
          )),
        )}
      </details>

      <footer className="flex flex-wrap justify-end gap-2 border-t border-border pt-3">
        {reschedulable && mode === "view" && (
          <Button type="outlined" onClick={() => setMode("reschedule")}>
            {t`Change time…`}
          </Button>
        )}
        {mode === "view" &&
          (held.length > 0 ? (
            <span className="flex items-center gap-2">
              {cancelWaits && (
                <span className="text-xs text-muted">{held[0]!.provider === "facebook" ? t`Authorize the Page here, then cancel again.` : t`Authorize the account here, then cancel again.`}</span>
              )}
              <Button type="outlined" danger disabled={cancelWaits} onClick={() => setMode("cancel")}>
                {t`Cancel schedule…`}
              </Button>
            </span>
          ) : (
            <Button type="outlined" danger disabled={cancellable.length === 0} onClick={() => setMode("cancel")}>
              {t`Cancel unsent`}
            </Button>
          ))}
        <Button type="outlined" onClick={() => void refresh()}>
          {t`Refresh`}
        </Button>
        <Button onClick={close}>{t`Done`}</Button>
      </footer>
    </div>
  );
}

function CancelConfirm({ publication, held, cancellable, onBack, onDone, onFailed }: {
  publication: Publication;
  held: PublicationTarget[];
  cancellable: PublicationTarget[];
  onBack: () => void;
  onDone: (answer: Publication) => void;
  onFailed: (failure: unknown) => void;
}) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const [busy, setBusy] = useState(false);
  const title = publication.title;
  const names = (targets: PublicationTarget[]) => targets.map((target) => target.destinationName ?? providerName(target.provider)).join(", ");
  const untouched = publication.targets.filter((target) => !cancellable.includes(target));
  const youtube = held.length > 0 && held[0]!.provider === "youtube";
  const heading = held.length > 0 ? (youtube ? t`Cancel the scheduled time for this video?` : t`Cancel the schedule for ${title}?`) : t`Cancel ${title}?`;
  const go = async () => {
    setBusy(true);
    try {
      onDone(await cancel(request, publication, held));
    } catch (failure) {
      onFailed(failure);
    } finally {
      setBusy(false);
    }
  };
  const moving = names(cancellable);
  // An account whose data was deleted can't be asked what it got.
  const erased = cancellable.filter((target) => target.identityErased);
  const erasedNames = names(erased);
  const staying = names(untouched);
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-bad p-3 text-sm" role="group" aria-label={heading}>
      <p className="font-semibold text-text">{heading}</p>
      {youtube && <p className="text-muted">{t`YouTube keeps the video private on the channel.`}</p>}
      <p className="text-muted">{t`Cancelled: ${moving}.`}</p>
      {held.length === 0 && erased.length > 0 && <p className="text-muted">{t`${erasedNames} may already have this post. Cancelling only closes it here.`}</p>}
      {untouched.length > 0 && <p className="text-muted">{t`Not affected: ${staying}. Pellora can’t recall a post the platform accepted.`}</p>}
      {held.length === 0 && <p className="text-muted">{t`If sending starts at the same moment, the server decides.`}</p>}
      <div className="flex justify-end gap-2">
        <Button type="outlined" onClick={onBack}>
          {t`Keep it`}
        </Button>
        <Button danger loading={busy} onClick={go}>
          {t`Cancel post`}
        </Button>
      </div>
    </div>
  );
}
