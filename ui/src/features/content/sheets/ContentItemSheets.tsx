// The sheets of one post: its detail (stage, type, labels, the copy), the
// lifecycle sheet that archives, restores or deletes it after an impact
// check, and the opener of its publish sheet.
import { useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import { Button, Notice, Tabs } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { readSavedRecord } from "../../../api/saved-record";
import { forgetContent, readPlace, rememberPlace } from "../../../data/ui-state-keys";
import { relativeTime } from "../../../i18n/formats";
import { useProjectPanels } from "../../projects/panel-context";
import type { ProjectRecord } from "../../projects/records";
import { isContentType } from "../composer/composer-rules";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { SavedItemLabels, useBeginContent } from "../composer/ContentEditor";
import { contentErrorText } from "../error-texts";
import { variantLabel, type ContentRecord } from "../content-records";
import { itemStage, type Placement, type Stage } from "../placements";
import { stageLabel } from "../section/stage-names";
import { usePlacements } from "../usePlacements";
import { useJobsChanges } from "../../publishing/section/jobs-changed";
import { InferredNote, TypeBar, useTypeLock } from "../section/TypeScreens";
import { MediaPreview } from "../../media/MediaPreview";
import { openCheck } from "./CheckSheet";
import { duplicateTitle } from "../composer/content-draft";
import { openVersions } from "./VersionsSheet";
import { openPublish } from "./open-publish";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

// Titled by the stage it was opened at, in the language of the moment.
export function openDetail(openPanel: OpenPanel, project: ProjectRecord, contentId: string, stage: Stage, placement?: Placement, autoPublish = false) {
  openPanel(() => stageLabel(stage), (id) => <DetailSheet panelId={id} project={project} contentId={contentId} placement={placement} autoPublish={autoPublish} />, undefined, 460);
}

function DetailSheet({ panelId, project, contentId, placement: opened, autoPublish }: { panelId: string; project: ProjectRecord; contentId: string; placement?: Placement; autoPublish: boolean }) {
  const { t } = useLingui();
  const { request, paused, session } = useRequestContext();
  const content = useContentWorkspace();
  const panels = useProjectPanels();
  const begin = useBeginContent();
  const userId = session.user.id;
  const [error, setError] = useState("");
  const [loaded, setLoaded] = useState(false);
  const [retry, setRetry] = useState(0);
  const [published, setPublished] = useState(false);
  const record = content.records.get(contentId);
  const placement = useLivePlacement(project.id, contentId, opened);
  // The title names the stage: it follows a send made beside the sheet.
  const liveStage = placement === opened ? null : itemStage(placement, (record?.reviews.length ?? 0) > 0);
  const { retitle } = panels;
  useEffect(() => {
    if (liveStage) retitle(panelId, () => stageLabel(liveStage));
  }, [liveStage, retitle, panelId]);

  useEffect(() => {
    rememberPlace(userId, { projectId: project.id, postId: contentId });
    return () => {
      if (readPlace(userId)?.postId === contentId) rememberPlace(userId, { postId: undefined });
    };
  }, [userId, project.id, contentId]);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setError("");
    request<ContentRecord>(`/content/${encodeURIComponent(contentId)}`, { signal: controller.signal }).then(
      (answer) => {
        content.remember(answer);
        setLoaded(true);
      },
      (failure) => {
        if (controller.signal.aborted) return;
        setError(contentErrorText(failure));
        setLoaded(true);
      },
    );
    return () => controller.abort();
  }, [contentId, paused, request, content.refresh, retry]);

  const lock = useTypeLock(record?.id, record?.version ?? 0, false);
  const [copyKey, setCopyKey] = useState("shared");
  const drafting = content.draft !== null;
  const archived = Boolean(record?.archivedAt);
  const canPublish = Boolean(record) && !error && !drafting && !archived && !project.archived;
  useEffect(() => {
    if (autoPublish && canPublish && record && !published) {
      setPublished(true);
      openPublish(panels.openPanel, userId, record, panelId);
    }
  }, [autoPublish, canPublish, record, published, panels.openPanel, userId, panelId]);

  // A post that loaded as nothing is gone: its sheet goes too.
  const gone = !record && loaded && !error;
  useEffect(() => {
    if (gone) panels.close(panelId);
  }, [gone, panels, panelId]);
  if (gone) return null;
  if (!record)
    return error ? (
      <div className="px-5">
        <Notice tone="bad" title={t`Could not load this item`} action={<Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)}>{t`Retry detail`}</Button>}>
          {error}
        </Notice>
      </div>
    ) : null;

  const revision = record.currentRevision;
  const shownKey = revision.variants[copyKey] ? copyKey : "shared";
  const shown = revision.variants[shownKey];
  const chosenReviewed = record.reviews.some((r) => r.variantKey === shownKey && (r.revisionId === undefined || r.revisionId === revision.id));
  const state = archived ? t`Archived` : placement?.stage === "published" ? t`Published` : placement?.stage === "scheduled" ? t`Scheduled` : t`Not published yet`;
  const updated = relativeTime(record.updatedAt);
  const number = revision.number;
  const checked = record.reviews.map((r) => variantLabel(r.variantKey)).join(", ");
  const lifecycle = (action: Action) =>
    panels.openPanel(
      () => (action === "archive" ? translate`Archive content` : action === "restore" ? translate`Restore content` : translate`Delete content`),
      (id) => <LifecycleSheet panelId={id} contentId={record.id} action={action} />,
      panelId,
      380,
    );
  const lifecycleLocked = drafting || Boolean(error);
  const duplicate = () =>
    begin(
      {
        projectId: project.id,
        revision: { ...revision, internalTitle: duplicateTitle(revision.internalTitle) },
        labels: record.labels,
      },
      panelId,
    );

  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      {error && (
        <Notice tone="bad" title={t`Could not load this item`} action={<Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)}>{t`Retry detail`}</Button>}>
          {error}
        </Notice>
      )}
      <div>
        <h3 className="m-0 text-lg font-semibold">{revision.internalTitle}</h3>
        <p className="m-0 text-sm text-muted">{t`${state} · updated ${updated}`}</p>
      </div>
      {isContentType(record.contentType) && (
        <TypeBar
          type={record.contentType}
          lock={lock}
          publishedTo={placement?.destinations ?? []}
          onChange={canPublish ? () => begin({ projectId: project.id, record, publishedTo: placement?.destinations ?? [] }, panelId, "change-type") : undefined}
        />
      )}
      {isContentType(record.contentType) && record.contentTypeSource === "inferred" && <InferredNote type={record.contentType} withMedia={(revision.variants.shared?.media?.length ?? 0) > 0} />}
      <SavedItemLabels contentId={record.id} projectId={project.id} editable={!error} archivedProject={project.archived} />
      {placement?.failed && (
        <Notice tone="warn" title={t`A destination needs attention`}>
          {t`Open Publishing to see which publication failed and why. Destinations that already published are never retried.`}
        </Notice>
      )}
      <section className="flex flex-col gap-1 text-sm" aria-label={t`Preview copy`}>
        {Object.keys(revision.variants).length > 1 && (
          <Tabs aria-label={t`Preview copy`} value={shownKey} onChange={setCopyKey} tabs={Object.keys(revision.variants).map((k) => ({ value: k, label: variantLabel(k) }))} />
        )}
        <span className="text-muted">{t`Post title`}</span>
        <span>{shown?.publicTitle || t`None`}</span>
        <span className="text-muted">{t`Caption`}</span>
        <span className="whitespace-pre-wrap">{shown?.body || t`No caption`}</span>
        <span className="text-muted">{t`Link`}</span>
        <span>{shown?.linkUrl || t`None`}</span>
        {shown?.media.map((medium, index) => {
          const number = index + 1;
          return (
            <div key={medium.mediaId} className="flex flex-col gap-1">
              <span className="text-muted">{t`Media ${number}`}</span>
              <MediaPreview mediaId={medium.mediaId} description={medium.altText} form="compact" projectArchived={project.archived} />
            </div>
          );
        })}
      </section>
      <Button
        type="outlined"
        className="self-start"
        aria-label={t`See or restore an earlier version of this post`}
        onClick={() => openVersions(panels.openPanel, { contentId: record.id, projectId: project.id, projectArchived: project.archived }, panelId)}
      >
        <Trans>Earlier versions</Trans>
      </Button>
      <p className="m-0 text-sm text-muted">{t`Nothing is posted until you confirm it for a channel.`}</p>
      <h3 className="m-0 text-sm font-semibold">{t`Details`}</h3>
      <Button
        type="text"
        className="self-start"
        disabled={Boolean(error) || drafting}
        onClick={() =>
          openCheck(panels.openPanel, { contentId: record.id, revisionId: revision.id, variantKey: shownKey, projectArchived: project.archived, title: () => translate`Check this post` }, panelId)
        }
      >
        <span className="flex flex-col items-start">
          <span>{t`Check this post`}</span>
          <span className="text-xs text-muted">{chosenReviewed ? t`Checked. Optional; it doesn’t post anything` : t`Optional; it doesn’t post anything`}</span>
        </span>
      </Button>
      <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
        <dt className="text-muted">{t`Version`}</dt>
        <dd className="m-0">{`v${number}`}</dd>
        <dt className="text-muted">{t`Checked copy`}</dt>
        <dd className="m-0">{checked || t`Not checked`}</dd>
        <dt className="text-muted">{t`Post ID`}</dt>
        <dd className="m-0 font-mono text-xs [overflow-wrap:anywhere]">{record.id}</dd>
      </dl>
      <div className="flex flex-wrap gap-2">
        <Button disabled={!canPublish} onClick={() => openPublish(panels.openPanel, userId, record, panelId)}>
          <Trans>Publish…</Trans>
        </Button>
        <Button
          type="outlined"
          disabled={!canPublish}
          onClick={() => begin({ projectId: project.id, record, publishedTo: placement?.destinations ?? [] }, panelId)}
        >
          <Trans>Edit</Trans>
        </Button>
        <Button type="outlined" disabled={Boolean(error) || drafting || project.archived} onClick={duplicate}>
          <Trans>Duplicate</Trans>
        </Button>
        <Button type="outlined" disabled={lifecycleLocked} onClick={() => lifecycle(archived ? "restore" : "archive")}>
          {archived ? <Trans>Restore</Trans> : <Trans>Archive</Trans>}
        </Button>
        <span className="flex-1" />
        <Button type="text" danger disabled={lifecycleLocked} onClick={() => lifecycle("delete")}>
          <Trans>Delete</Trans>
        </Button>
      </div>
    </div>
  );
}

type Action = "archive" | "restore" | "delete";
interface Impact {
  content: { version: number; currentRevision: { internalTitle: string } };
  blockers: { code: string; message: string }[];
  publicationImpact?: { publicationRequests?: number; historyJobs?: number };
}

function LifecycleSheet({ panelId, contentId, action }: { panelId: string; contentId: string; action: Action }) {
  const { t } = useLingui();
  const context = useRequestContext();
  const { request, paused, setNotice, session } = context;
  const content = useContentWorkspace();
  const panels = useProjectPanels();
  const [impact, setImpact] = useState<Impact | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setImpact(null);
    setError("");
    request<Impact>(`/content/${encodeURIComponent(contentId)}/impact`, { signal: controller.signal }).then(setImpact, (failure) => {
      if (!controller.signal.aborted) setError(contentErrorText(failure));
    });
    return () => controller.abort();
  }, [contentId, paused, request, reload]);

  // Restoring brings nothing back out, so nothing can stand in its way.
  const blockers = action === "restore" ? [] : (impact?.blockers ?? []);
  const requests = action === "restore" ? 0 : (impact?.publicationImpact?.publicationRequests ?? 0);
  const title = impact?.content.currentRevision.internalTitle ?? "";
  const ready = impact !== null && blockers.length === 0 && content.draft === null && !paused && !busy;

  const confirm = async () => {
    if (!ready || !impact) return;
    setBusy(true);
    setError("");
    try {
      const path = `/content/${encodeURIComponent(contentId)}`;
      if (action === "delete") {
        await request(path, { method: "DELETE", body: JSON.stringify({ version: impact.content.version, internalTitle: title }) });
        content.remove(contentId);
        forgetContent(session.user.id, contentId);
        setNotice(t`Deleted “${title}”. Media files were not deleted.`);
      } else {
        const record = await request<ContentRecord>(`${path}/${action}`, { method: "POST", body: JSON.stringify({ version: impact.content.version }), read: readSavedRecord });
        content.remember(record);
        content.invalidate();
        setNotice(action === "archive" ? t`Archived “${title}”. History is preserved.` : t`Restored “${title}”. Nothing was published or resumed.`);
      }
      context.invalidate();
      panels.closeAll();
    } catch (failure) {
      setError(contentErrorText(failure));
      setBusy(false);
    }
  };

  const heading = action === "archive" ? t`Archive “${title}”?` : action === "restore" ? t`Restore “${title}”?` : t`Delete “${title}” permanently?`;
  const text =
    action === "archive"
      ? t`The content is hidden from your active list. Its history is kept.`
      : action === "restore"
        ? t`The content returns to your active list. Nothing is published.`
        : t`This removes the content and its history. Media files in Assets are not deleted.`;
  const requestNote =
    action === "archive"
      ? requests === 1
        ? t`request from your agent to publish this content is waiting for review. Archiving closes it; nothing is sent.`
        : t`requests from your agent to publish this content are waiting for review. Archiving closes them; nothing is sent.`
      : requests === 1
        ? t`request from your agent to publish this content is waiting for review. Deleting closes it; nothing is sent.`
        : t`requests from your agent to publish this content are waiting for review. Deleting closes them; nothing is sent.`;

  return (
    <div className="flex flex-col gap-3 px-5 pb-5">
      {!impact && !error && <p className="m-0 text-sm text-muted">{t`Checking current dependencies…`}</p>}
      {impact && (
        <>
          <h3 className="m-0 text-base font-semibold">{heading}</h3>
          <p className="m-0 text-sm">{text}</p>
          {blockers.map((blocker) => (
            <Notice key={blocker.code} tone="bad">
              {blocker.message}
            </Notice>
          ))}
          {requests > 0 && <Notice tone="info">{`${requests} ${requestNote}`}</Notice>}
        </>
      )}
      {error && (
        <Notice tone="bad" action={!impact ? <Button size="small" type="outlined" onClick={() => setReload((n) => n + 1)}>{t`Reload impact`}</Button> : undefined}>
          {error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button danger={action === "delete"} disabled={!ready} loading={busy} onClick={() => void confirm()}>
          {action === "archive" ? <Trans>Archive</Trans> : action === "restore" ? <Trans>Restore</Trans> : <Trans>Delete content</Trans>}
        </Button>
        <Button type="outlined" disabled={busy} onClick={() => panels.close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}

// Where the post stands: as the opener knew it, then read again once a
// publication is made or changed while the sheet is open (a send from a
// sheet beside it), so the sheet never says it isn't published yet.
function useLivePlacement(projectId: string, contentId: string, opened: Placement | undefined): Placement | undefined {
  const jobs = useJobsChanges();
  const atOpen = useRef(jobs);
  const live = usePlacements(jobs === atOpen.current ? null : projectId, jobs);
  return live.loaded && !live.failed ? live.placements.get(contentId) : opened;
}
