// The project's Publishing screen: every post sent or scheduled from the
// project as a list, a month, or the platforms' counts; agents' requests
// waiting for the person; and the checks of posts past their time.
import { useCallback, useEffect, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Segmented } from "../../../kit";
import type { ProjectRecord } from "../../projects/records";
import { useProjectPanels } from "../../projects/panel-context";
import { PageHeader } from "../../workspace/page";
import { AwaitingRequestsNotice, openPublicationRequests } from "../requests/open-requests";
import { openPublication } from "../sheet/open-publication";
import type { Publication } from "../sheet/publication-records";
import { PerformanceView } from "../stats/PerformanceView";
import { ChecksStoppedNotice } from "./ChecksStoppedNotice";
import { PublishingCalendar } from "./PublishingCalendar";
import { PublishingList } from "./PublishingList";
import { useDueChecks } from "./useDueChecks";

export type PublishingView = "jobs" | "month" | "performance";

const viewKey = (projectId: string) => `pellora.publishing-view.${projectId}`;

export function readView(projectId: string): PublishingView {
  try {
    const stored = localStorage.getItem(viewKey(projectId));
    return stored === "month" || stored === "performance" ? stored : "jobs";
  } catch {
    return "jobs";
  }
}

interface Props {
  project?: ProjectRecord;
  openContent: () => void;
  // Opens the choice of a post to publish, over this screen.
  compose: () => void;
  // A publication another screen asked to show here; each new seq opens it.
  show?: { publicationId: string; seq: number } | null;
}

export function PublishingSection({ project, openContent, compose, show }: Props) {
  const { t } = useLingui();
  if (!project)
    return (
      <div className="flex flex-col gap-4">
        <PageHeader title={t`Publishing`} />
        <p className="text-muted">{t`Choose a project to see its scheduled, sending and finished posts.`}</p>
      </div>
    );
  return <ProjectPublishing project={project} openContent={openContent} compose={compose} show={show} />;
}

function ProjectPublishing({ project, openContent, compose, show }: Props & { project: ProjectRecord }) {
  const { t } = useLingui();
  const panels = useProjectPanels();
  const [view, setViewState] = useState<PublishingView>(() => readView(project.id));
  const [any, setAny] = useState(true);
  const due = useDueChecks(null);
  const setView = (next: PublishingView) => {
    setViewState(next);
    try {
      localStorage.setItem(viewKey(project.id), next);
    } catch {
      // A browser that keeps nothing still switches views.
    }
  };
  const open = (publicationId: string) => openPublication(panels, publicationId, project.name);
  // The switch here closed the sheets; the publication opens once they are gone.
  const { whenSettled } = panels;
  useEffect(() => (show ? whenSettled(() => open(show.publicationId)) : undefined), [show?.seq, whenSettled]);
  const onOpen = (publication: Publication) => open(publication.id);
  const onAny = useCallback((seen: boolean) => setAny(seen), []);
  const publishButton = (
    <Button disabled={project.archived} onClick={compose}>
      {t`Publish a post`}
    </Button>
  );
  const openJob = (jobId: string, parentId: string) => openPublication(panels, jobId, project.name, parentId);
  const reviewRequests = () => openPublicationRequests(panels.openPanel, project.id, undefined, openJob);
  const stoppedNotice = (stopped: boolean) => (stopped ? <ChecksStoppedNotice stoppedBy={due.stoppedBy} /> : null);
  const name = project.name;

  return (
    <div className="flex flex-col gap-4" data-publishing-section={project.id}>
      <PageHeader
        crumbs={[name, t`Publishing`]}
        title={t`Publishing`}
        description={
          view === "performance"
            ? t`What each platform last reported for the posts published from this project.`
            : t`Every post sent or scheduled from this project. Scheduled posts wait on YouTube or Facebook, so Pellora doesn’t need to be open.`
        }
        actions={
          <>
            <Segmented<PublishingView>
              aria-label={t`View`}
              value={view}
              onChange={setView}
              options={[
                { value: "jobs", label: t`List` },
                { value: "month", label: t`Calendar` },
                { value: "performance", label: t`Performance` },
              ]}
            />
            {/* Past requests stay reachable when none waits. */}
            <Button type="outlined" onClick={reviewRequests}>
              {t`Requests from agents`}
            </Button>
            {(view !== "jobs" || any) && publishButton}
          </>
        }
      />
      <AwaitingRequestsNotice onReview={reviewRequests} />
      {view === "jobs" && (
        <PublishingList
          projectId={project.id}
          projectName={name}
          onOpen={onOpen}
          onAny={onAny}
          stoppedNotice={stoppedNotice}
          empty={
            <span className="flex flex-col items-start gap-2">
              <span className="font-semibold">{t`Nothing sent or scheduled from ${name} yet`}</span>
              {t`Publish from a content item. YouTube and Facebook can hold a post until a time you choose; TikTok and Threads publish now.`}
              {/* An archived project can't publish; its posts are still in Content. */}
              {project.archived ? (
                <Button size="small" onClick={openContent}>
                  {t`Open Content`}
                </Button>
              ) : (
                <Button size="small" onClick={compose}>
                  {t`Publish a post`}
                </Button>
              )}
            </span>
          }
        />
      )}
      {view === "month" && <PublishingCalendar projectId={project.id} onOpen={onOpen} openList={() => setView("jobs")} stoppedNotice={stoppedNotice} />}
      {view === "performance" && <PerformanceView projectId={project.id} onOpen={(item) => open(item.jobId)} openList={() => setView("jobs")} />}
    </div>
  );
}
