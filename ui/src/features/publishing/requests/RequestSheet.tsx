// One agent's publication request: what it asks for, what has changed since
// (where the post already went out on its accounts, read with the review's
// own check), and the way on: the platform's own review (where the person
// chooses the settings and consents), declining with a reason, or leaving it
// for now.
import { useEffect, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Notice, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useRequestContext } from "../../../app/RequestContext";
import { fullTime } from "../../../i18n/formats";
import { useProjectPanels } from "../../projects/panel-context";
import { platformShortName } from "../../channels/channel-texts";
import { variantLabel } from "../../content/content-records";
import { RequestDestinationTiles, RequestStateBadge } from "./RequestBadges";
import { platformName } from "../rules/platforms";
import { usePublicationRequestsChanges } from "./request-changes";
import { publicationRequestErrorMessage, requestDestinationNames, requestScheduleText } from "./request-texts";
import { RequesterText } from "./Requester";
import { openPlatformReview } from "../send/PlatformReviewSheet";
import { openDecline } from "./DeclineSheet";
import { openPublication } from "../sheet/open-publication";
import { publishingPlatformOf, readPublicationRequest, reviewContext, reviewVariant, type PublicationRequest } from "./request-records";
import type { DestinationListItem } from "../send/PublishSheet";
import { SentBeforeNotices } from "../send/ReviewPost";
import { useSentBefore } from "../send/useSentBefore";

export interface RequestSheetProps {
  panelId: string;
  requestId: string;
  openJob?: (jobId: string, parentId: string) => void;
}

export function RequestSheet({ panelId, requestId, openJob }: RequestSheetProps) {
  const { t } = useLingui();
  const { request, paused, records } = useRequestContext();
  const panels = useProjectPanels();
  const changes = usePublicationRequestsChanges();
  const [item, setItem] = useState<PublicationRequest | null>(null);
  const [error, setError] = useState("");
  const [linked, setLinked] = useState<DestinationListItem[] | null>(null);
  const [again, setAgain] = useState(0);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    request<unknown>(`/publication-requests/${encodeURIComponent(requestId)}`, { signal: controller.signal }).then(
      (answer) => {
        setItem(readPublicationRequest(answer));
        setError("");
      },
      (failure) => !controller.signal.aborted && setError(publicationRequestErrorMessage(failure)),
    );
    return () => controller.abort();
  }, [requestId, paused, changes, again, request]);

  const platform = item ? publishingPlatformOf(item) : null;
  const waiting = item?.state === "awaiting_review";
  useEffect(() => {
    if (!item || !waiting || !platform || paused) return;
    const controller = new AbortController();
    const query = new URLSearchParams({ projectId: item.projectId, provider: platform, limit: "100" });
    request<{ items?: DestinationListItem[] }>(`/social/destinations?${query}`, { signal: controller.signal }).then(
      (answer) => setLinked((answer.items ?? []).filter((i) => i?.destination && i.connection)),
      (failure) => !controller.signal.aborted && setError(publicationRequestErrorMessage(failure)),
    );
    return () => controller.abort();
  }, [item, waiting, platform, paused, request]);

  // Where the revision the review opens already went out on the accounts it offers.
  const context = item && linked ? reviewContext(item, new Set(linked.map((i) => i.destination.id))) : null;
  const offered = context ? context.destinationIds.flatMap((id) => linked!.filter((i) => i.destination.id === id)) : [];
  const revisionId = waiting && platform ? (item?.content?.currentRevisionId ?? "") : "";
  const earlier = useSentBefore({
    platform: platform ?? "facebook",
    contentId: item?.contentId ?? "",
    revisionId,
    variantKey: platform && item ? reviewVariant(platform, item.variantKey) : "shared",
    accounts: offered,
  });

  if (!item)
    return (
      <div className="flex flex-col gap-3 px-5">
        {error ? (
          <Notice tone="bad" action={<Button onClick={() => setAgain((n) => n + 1)}>{t`Try again`}</Button>}>
            {error}
          </Notice>
        ) : (
          <Skeleton className="h-32 w-full" />
        )}
      </div>
    );

  const unlinked = context ? item.destinations.filter((d) => !context.destinationIds.includes(d.id)) : [];
  const projectName = (records.get(item.projectId) as { name?: string } | undefined)?.name ?? "";
  const revision = item.revisionNumber;
  const variant = variantLabel(item.variantKey);
  const requestedAt = fullTime(item.createdAt);
  // "" when the backend doesn't know the accounts' platform.
  const providerName = platform ? platformName(platform) : item.provider && platformShortName(item.provider);
  const names = requestDestinationNames(item.destinations, item.provider);
  const canContinue = Boolean(waiting && platform && item.content && context && context.destinationIds.length > 0 && !paused);

  const proceed = () => {
    if (!canContinue || !platform || !item.content || !context) return;
    openPlatformReview(
      panels.openPanel,
      {
        platform,
        contentId: item.contentId,
        projectId: item.projectId,
        variantKey: reviewVariant(platform, item.variantKey),
        request: context,
      },
      panelId,
    );
  };

  return (
    <div className="flex flex-col" data-request-sheet={item.id}>
      <div className="flex flex-col gap-4 px-5 pb-5 text-sm">
        <div className="flex flex-col gap-1">
          <span className="text-muted">{projectName ? t`${projectName} · requested ${requestedAt}` : t`Requested ${requestedAt}`}</span>
          <span className="text-base font-semibold">{item.content?.title ?? t`Deleted content`}</span>
          <span className="flex flex-wrap items-center gap-2">
            <RequestStateBadge state={item.state} />
            <span className="text-muted">{revision === null ? t`Revision unknown · ${variant} copy` : t`Revision ${revision} · ${variant} copy`}</span>
          </span>
        </div>
        <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-4 gap-y-2">
          <dt className="text-muted">{t`Accounts`}</dt>
          <dd className="m-0 flex items-center gap-2">
            <RequestDestinationTiles provider={item.provider} names={names} />
            <span>
              {providerName || t`Unknown platform`} · {names.join(", ")}
            </span>
          </dd>
          <dt className="text-muted">{t`Suggestion`}</dt>
          <dd className="m-0">
            {item.mode === "scheduled" && item.wallTime ? requestScheduleText(item) : t`Publish as soon as you approve`}
            {waiting && <span className="block text-muted">{t`You can change this in review.`}</span>}
          </dd>
          <dt className="text-muted">{t`From`}</dt>
          <dd className="m-0">
            <RequesterText projectId={item.projectId} by={item.requestedBy} />
          </dd>
          {waiting && item.expiresAt && (
            <>
              <dt className="text-muted">{t`Expires`}</dt>
              <dd className="m-0">{fullTime(item.expiresAt)}</dd>
            </>
          )}
        </dl>
        {item.note && (
          <div className="flex flex-col gap-1">
            <span className="font-medium">{t`Message from your agent (not verified)`}</span>
            <p className="m-0 whitespace-pre-wrap rounded-lg border border-border p-3" data-agent-note="">
              {item.note}
            </p>
          </div>
        )}

        {waiting && item.content?.stale && (
          <Notice tone="warn">{t`A newer revision was saved after this request. The review opens the current revision. Check that it is still what you want to post.`}</Notice>
        )}
        {waiting && !item.content && <Notice tone="bad">{t`This content was deleted. Decline this request.`}</Notice>}
        {waiting && !platform && (
          <Notice tone="bad">
            {providerName
              ? t`Publishing to ${providerName} is not available in this version of Pellora. Decline this request.`
              : t`Pellora doesn’t know the account this request names, so it can’t be reviewed. Decline this request.`}
          </Notice>
        )}
        {waiting && context && unlinked.length > 0 && (
          <Notice tone="warn">
            {context.destinationIds.length > 0
              ? (() => {
                  const names = requestDestinationNames(unlinked, item.provider).join(", ");
                  return t`${names} is no longer linked to this project. The review offers only the accounts still linked.`;
                })()
              : t`None of the requested accounts is linked to this project any more. Link them in Channels, or decline this request.`}
          </Notice>
        )}
        {waiting && <SentBeforeNotices revisionId={revisionId} accounts={offered.map((i) => ({ id: i.destination.id, name: i.destination.name ?? "", sent: earlier.sentBefore(i.destination.id) }))} />}
        {error && <Notice tone="bad">{error}</Notice>}

        {item.state === "admitted" &&
          (item.jobId ? (
            <Button type="outlined" className="self-start" onClick={() => (openJob ? openJob(item.jobId!, panelId) : openPublication(panels, item.jobId!, projectName, panelId))}>
              {t`Open the publishing job`}
            </Button>
          ) : (
            <p className="m-0 text-muted">{t`Approved. The job was later removed.`}</p>
          ))}
        {item.state === "declined" && (
          <p className="m-0">
            {(() => {
              const when = item.decidedAt ? fullTime(item.decidedAt) : "";
              const reason = item.declineReason ?? "";
              return reason ? t`Declined ${when}: “${reason}”` : t`Declined ${when}.`;
            })()}
          </p>
        )}
        {item.state === "expired" && <p className="m-0">{t`No one reviewed this within 7 days. Nothing was sent. The agent can send a new request.`}</p>}
        {item.state === "cancelled" && <p className="m-0">{t`The agent cancelled this request. Nothing was sent.`}</p>}
        {item.state === "superseded" && <p className="m-0">{t`The content or its project was archived, which closed this request. Nothing was sent.`}</p>}
      </div>
      <SheetFooter>
        {waiting && (
          <>
            <Button disabled={!canContinue} onClick={proceed}>
              {providerName ? t`Continue to ${providerName} review` : t`Continue to review`}
            </Button>
            <Button type="outlined" danger onClick={() => openDecline(panels.openPanel, item, panelId)}>
              {t`Decline`}
            </Button>
          </>
        )}
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          {t`Not now`}
        </Button>
      </SheetFooter>
    </div>
  );
}
