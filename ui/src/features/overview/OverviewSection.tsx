// The project overview: three steps from brand context to published posts,
// what waits for the person and what is published next. It changes nothing
// itself; every row leads to where the matter is handled.
import { useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { AlertCircle, CalendarClock, CalendarDays, FileText, KeyRound, Link, Radar, Send } from "lucide-react";
import { Button, Notice, Skeleton, SurfaceCard } from "../../kit";
import { PlatformTile } from "../../kit/brand/BrandMark";
import { fullTime, listTime, MONTH_DAY, shortDate } from "../../i18n/formats";
import { useRequestContext } from "../../app/RequestContext";
import { useContentWorkspace } from "../content/section/ContentWorkspace";
import { usePlacements } from "../content/usePlacements";
import { channelErrorText } from "../content/error-texts";
import { publicationErrorMessage } from "../media/media-format";
import { platformDisplayName } from "../media/platforms";
import { useChannelWorkspace } from "../channels/ChannelWorkspace";
import { useLocalChannelCheck } from "../channels/useLocalChannelCheck";
import { useOpenAuthorizePanel } from "../channels/ChannelPanels";
import type { Connection } from "../channels/channel-states";
import { dueTimeText, scheduledOnLabel } from "../publishing/sheet/publication-texts";
import { useProjectPanels } from "../projects/panel-context";
import { usePublicationRequestsChanges } from "../publishing/requests/request-changes";
import { openPublicationRequests } from "../publishing/requests/open-requests";
import { projectErrorMessage, type ProjectRecord } from "../projects/records";
import { PageHeader, StepFlow, type Step } from "../workspace/page";
import type { Section } from "../workspace/shell-rules";
import { ActionRow, LinkRow, ListBlock } from "./OverviewRows";
import {
  comingUpRows,
  missingBrandFields,
  needsYouRows,
  overviewStatus,
  siteChanges,
  type ComingRow,
  type NeedRow,
  type OverviewDestination,
  type OverviewPost,
  type OverviewPublication,
} from "./overview-rules";
import { useSingleFetch } from "../../app/useSingleFetch";
import { useProjectVisibilityState } from "./useProjectVisibilityState";

const NEEDS_SHOWN = 6;

interface Page<T> {
  items?: T[];
}
const itemsOf = <T,>(page: Page<T> | null): T[] => (page && Array.isArray(page.items) ? page.items : []);

export function OverviewSection({ project, switchSection }: { project: ProjectRecord; switchSection: (key: Section) => boolean }) {
  const { t } = useLingui();
  const { refresh, draft } = useRequestContext();
  const contentRefresh = useContentWorkspace().refresh;
  const channels = useChannelWorkspace();
  const { openEditor, openLifecycle, openPanel } = useProjectPanels();
  const openAuthorize = useOpenAuthorizePanel();
  const [retry, setRetry] = useState(0);

  const id = encodeURIComponent(project.id);
  const content = useSingleFetch<Page<OverviewPost>>(`/projects/${id}/content?status=active&limit=25`, projectErrorMessage, refresh + contentRefresh + retry);
  const attention = useSingleFetch<Page<OverviewPublication>>(`/projects/${id}/publications?filter=attention&limit=25`, publicationErrorMessage, refresh + retry);
  const upcoming = useSingleFetch<Page<OverviewPublication>>(`/projects/${id}/publications?filter=upcoming&limit=5`, publicationErrorMessage, refresh + retry);
  const destinationsRead = useSingleFetch<Page<OverviewDestination>>(
    `/social/destinations?limit=25&projectId=${id}`,
    channelErrorText,
    refresh + channels.refresh + retry,
  );
  const placements = usePlacements(project.id, contentRefresh + retry);
  // Waiting requests are a row of their own; a failed read leaves the row out
  // rather than the overview. It is read again whenever the requests change,
  // the sidebar's count among them, and keeps its count meanwhile.
  const requestsRead = useSingleFetch<{ awaiting?: unknown }>(
    `/publication-requests?state=awaiting_review&project=${id}&limit=1`,
    () => "",
    refresh + retry + usePublicationRequestsChanges(),
    true,
  );
  const awaiting = requestsRead.data?.awaiting;
  const visibility = useProjectVisibilityState(project.id);

  // A destination names its connection; older answers leave that to the pair.
  const destinations = useMemo(
    () =>
      itemsOf(destinationsRead.data)
        .filter((item) => item?.connection && item?.destination)
        .map((item) => ({ ...item, destination: { ...item.destination, connectionId: item.destination.connectionId ?? item.connection.id } })),
    [destinationsRead.data],
  );
  const connections = useMemo(() => {
    if (destinationsRead.data === null) return null;
    const byId = new Map<string, Connection>();
    for (const item of destinations) if (!byId.has(item.connection.id)) byId.set(item.connection.id, item.connection);
    return [...byId.values()];
  }, [destinationsRead.data, destinations]);
  const pages = useMemo(() => destinations.map((item) => item.destination), [destinations]);
  const localCheck = useLocalChannelCheck(connections, pages);

  const status = overviewStatus([content, attention, upcoming, destinationsRead], placements, t`Publishing state could not be loaded.`);
  const posts = itemsOf(content.data);
  const needs = needsYouRows({
    requests: typeof awaiting === "number" && Number.isFinite(awaiting) ? awaiting : 0,
    site: visibility.status === "ready" ? siteChanges(visibility.state) : null,
    destinations,
    local: localCheck.answers,
    localAnswered: localCheck.answered,
    posts,
    published: (contentId) => placements.placements.has(contentId),
    attention: itemsOf(attention.data),
  });
  const coming = comingUpRows(itemsOf(upcoming.data), Date.now());

  const missing = missingBrandFields(project);
  const failed = status.error !== "";
  const disabled = Boolean(project.archived);
  const missingText = { description: t`Missing description`, audience: t`Missing audience`, voice: t`Missing voice` };
  const linked = destinations.length;
  const postCount = posts.length;
  const steps: Step[] = [
    {
      title: t`Brand context`,
      description: t`What you’re building, who it’s for and how it sounds. Reused by every post.`,
      done: missing.length === 0,
      status: missing[0] ? missingText[missing[0]] : t`Complete`,
      button: missing.length > 0 ? t`Finish brand context` : t`Edit`,
      action: () => openEditor(project),
    },
    {
      title: t`Channels`,
      description: t`The accounts you post to. Connecting never posts anything.`,
      done: linked > 0,
      status: t`${linked} connected`,
      button: linked > 0 ? t`Manage` : t`Connect a channel`,
      action: () => switchSection("channels"),
    },
    {
      title: t`Content`,
      description: t`Posts you made: media and captions. Open one and publish it to the channels you pick.`,
      done: postCount > 0,
      status: plural(postCount, { one: "# post", other: "# posts" }),
      button: postCount > 0 ? t`Open posts` : t`Add a post`,
      action: () => switchSection("content"),
    },
  ].map((step) => ({ ...step, disabled, ...(failed ? { status: "—", done: false, button: t`Open` } : {}) }));

  const retryAll = () => setRetry((n) => n + 1);
  const projectName = project.name;
  const failedText = status.error;

  return (
    <div className="flex flex-col gap-6" data-overview="">
      <PageHeader
        crumbs={[project.name, t`Overview`]}
        title={t`Overview`}
        titleId="overview-heading"
        description={t`How ${projectName} gets from brand context to published posts. Work left to right; each step feeds the next.`}
      />
      {project.archived && (
        <Notice
          tone="warn"
          title={t`This project is archived`}
          action={
            <Button size="small" type="outlined" disabled={draft !== null} onClick={() => openLifecycle(project, "restore")}>
              <Trans>Restore project</Trans>
            </Button>
          }
        >
          <Trans>Content, media and history stay readable. Restore the project before saving, uploading, linking channels or publishing.</Trans>
        </Notice>
      )}
      {failed ? (
        <>
          <Notice
            tone="bad"
            title={t`Could not load this project’s status`}
            action={
              <Button size="small" type="outlined" onClick={retryAll}>
                <Trans>Retry</Trans>
              </Button>
            }
          >
            {t`${failedText} Nothing was changed.`}
          </Notice>
          <StepFlow steps={steps} />
        </>
      ) : status.loading ? (
        <OverviewSkeleton />
      ) : (
        <>
          <StepFlow steps={steps} />
          {/* Side by side only where the page itself has room for two cards:
              open side sheets narrow the page without narrowing the window. */}
          <div className="@container">
            <div className="flex flex-col gap-6 @min-[864px]:flex-row">
              <ListBlock id="overview-needs" title={t`Needs you`} count={needs.length} empty={t`Nothing waiting on you.`}>
                {needs.slice(0, NEEDS_SHOWN).map((row) => (
                  <NeedsRow key={row.key} row={row} go={switchSection} authorize={openAuthorize} reviewRequests={() => openPublicationRequests(openPanel, project.id)} />
                ))}
              </ListBlock>
              <ListBlock id="overview-coming" title={t`Coming up`} count={coming.length} empty={t`Nothing coming up. Posts on their way appear here.`}>
                {coming.map((row) => (
                  <ComingUpRow key={row.key} row={row} go={() => switchSection("publishing")} />
                ))}
              </ListBlock>
            </div>
          </div>
        </>
      )}
    </div>
  );
}

function NeedsRow({ row, go, authorize, reviewRequests }: { row: NeedRow; go: (key: Section) => boolean; authorize: ReturnType<typeof useOpenAuthorizePanel>; reviewRequests: () => void }) {
  const { t } = useLingui();
  switch (row.kind) {
    case "requests": {
      const awaiting = row.count;
      return (
        <LinkRow
          icon={Send}
          colour="warn"
          title={plural(awaiting, { one: "# request from your agent is waiting for your review", other: "# requests from your agent are waiting for your review" })}
          line={t`Publishing · nothing is sent until you approve`}
          onClick={reviewRequests}
        />
      );
    }
    case "site": {
      const sitePending = row.pending;
      const siteFromText = row.proposedAt ? shortDate(row.proposedAt, MONTH_DAY) : "";
      return (
        <LinkRow
          icon={Radar}
          colour="warn"
          title={plural(sitePending, { one: "# site change waits for you", other: "# site changes wait for you" })}
          line={row.proposedAt ? t`Visibility · from the audit on ${siteFromText}` : t`Visibility`}
          lineTitle={row.proposedAt ? fullTime(row.proposedAt) : undefined}
          onClick={() => go("visibility")}
        />
      );
    }
    case "authorize": {
      const platform = platformDisplayName(row.connection.provider);
      const name = row.destination.name ?? "";
      return (
        <ActionRow
          kind="authorize"
          icon={KeyRound}
          colour="warn"
          title={row.again ? t`Authorize ${platform} again on this computer · ${name}` : t`Authorize ${platform} on this computer · ${name}`}
          action={
            <Button size="small" type="outlined" onClick={() => authorize(row.connection, row.destination)}>
              {row.again ? t`Authorize again` : t`Authorize`}
            </Button>
          }
        />
      );
    }
    case "draft": {
      const updated = listTime(row.post.updatedAt);
      return (
        <LinkRow
          icon={FileText}
          colour="warn"
          title={row.post.internalTitle}
          line={t`Draft · not published yet · updated ${updated}`}
          lineTitle={fullTime(row.post.updatedAt)}
          onClick={() => go("content")}
        />
      );
    }
    case "reschedule": {
      const title = row.publication.title;
      return (
        <ActionRow
          kind="needs-rescheduling"
          icon={CalendarClock}
          colour="warn"
          title={t`Needs rescheduling · ${title}`}
          line={row.platforms.map(platformDisplayName).join(", ")}
          action={
            <Button size="small" type="outlined" onClick={() => go("publishing")}>
              <Trans>Open</Trans>
            </Button>
          }
        />
      );
    }
    case "attention": {
      const channels = row.channels.join(", ");
      return (
        <LinkRow
          icon={AlertCircle}
          colour="bad"
          title={row.publication.title}
          line={row.channels.length > 0 ? t`${channels} needs attention` : t`A channel needs attention`}
          onClick={() => go("publishing")}
        />
      );
    }
    case "reconnect": {
      const channel = row.destination.name ?? "";
      return <LinkRow icon={Link} colour="warn" title={t`${channel} needs reconnecting`} line={t`Reconnect it in Channels to keep posting`} onClick={() => go("channels")} />;
    }
  }
}

function ComingUpRow({ row, go }: { row: ComingRow; go: () => void }) {
  const { t } = useLingui();
  const { publication } = row;
  const zone = publication.timeZone ?? undefined;
  if (row.kind === "platform") {
    const label = scheduledOnLabel(platformDisplayName(row.provider));
    return (
      <LinkRow
        icon={CalendarDays}
        colour="muted"
        title={`${label} · ${publication.title}`}
        line={row.passed ? t`Its time passed. Open Publishing to check what happened.` : undefined}
        end={
          row.dueAt ? (
            <span className="text-[13px] text-muted" title={fullTime(row.dueAt, zone)}>
              {dueTimeText(row.dueAt, zone)}
            </span>
          ) : undefined
        }
        onClick={go}
      />
    );
  }
  return (
    <LinkRow
      icon={CalendarDays}
      colour="muted"
      title={publication.title}
      line={publication.dueAt ? listTime(publication.dueAt, Date.now(), zone, true) : undefined}
      lineTitle={publication.dueAt ? fullTime(publication.dueAt, zone) : undefined}
      end={
        <span className="flex gap-1">
          {row.platforms.map((platform) => (
            <PlatformTile key={platform} platform={platform} title={platformDisplayName(platform)} />
          ))}
        </span>
      }
      onClick={go}
    />
  );
}

function OverviewSkeleton() {
  return (
    <div className="flex flex-col gap-6" aria-busy="true" data-overview-loading="">
      <div className="grid gap-3 min-[900px]:grid-cols-3">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="h-[190px] rounded-xl" />
        ))}
      </div>
      <div className="flex gap-6 max-[900px]:flex-col">
        {[0, 1].map((list) => (
          <SurfaceCard key={list} className="flex flex-1 flex-col gap-3 p-4">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} className="h-9" />
            ))}
          </SurfaceCard>
        ))}
      </div>
    </div>
  );
}
