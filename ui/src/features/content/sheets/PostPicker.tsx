// "Publish a post": the project's 25 most recent active posts; the one
// chosen opens in the publish sheet, where its channels are picked.
import { useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import { Button, EmptyState, Notice, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useRequestContext } from "../../../app/RequestContext";
import { relativeTime } from "../../../i18n/formats";
import { useProjectPanels } from "../../projects/panel-context";
import type { ProjectRecord } from "../../projects/records";
import { useBeginContent } from "../composer/ContentEditor";
import { openPublish } from "./open-publish";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { contentErrorText } from "../error-texts";
import type { ContentListItem, ContentRecord } from "../content-records";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

export function openPostPicker(openPanel: OpenPanel, project: ProjectRecord) {
  openPanel(() => translate`Publish a post`, (id) => <PostPicker panelId={id} project={project} />, undefined, 380);
}

function PostPicker({ panelId, project }: { panelId: string; project: ProjectRecord }) {
  const { t } = useLingui();
  const { request, paused, session, draft: projectDraft } = useRequestContext();
  const content = useContentWorkspace();
  const panels = useProjectPanels();
  const begin = useBeginContent();
  const [page, setPage] = useState<{ items: ContentListItem[]; nextCursor: string | null } | null>(null);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);
  const [opening, setOpening] = useState<string | null>(null);
  const openingRef = useRef<string | null>(null);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setError("");
    request<{ items: ContentListItem[]; nextCursor: string | null }>(`/projects/${encodeURIComponent(project.id)}/content?status=active&limit=25`, {
      signal: controller.signal,
    }).then(setPage, (failure) => !controller.signal.aborted && setError(contentErrorText(failure)));
    return () => controller.abort();
  }, [project.id, paused, reload, content.refresh, request]);

  // While one post opens, choosing another does nothing.
  const choose = async (id: string) => {
    if (openingRef.current) return;
    openingRef.current = id;
    setOpening(id);
    setError("");
    try {
      const record = await request<ContentRecord>(`/content/${encodeURIComponent(id)}`);
      content.remember(record);
      openPublish(panels.openPanel, session.user.id, record, panelId, false);
    } catch (failure) {
      setError(contentErrorText(failure));
    } finally {
      openingRef.current = null;
      setOpening(null);
    }
  };

  const newPostDisabled = project.archived || content.draft !== null || projectDraft !== null;
  const newPost = () => begin({ projectId: project.id }, panelId);
  const items = page?.items ?? [];
  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-3 px-5 pb-5">
        <p className="m-0 text-sm">{t`Choose the post to publish. You pick its channels next; nothing is sent until you confirm each one.`}</p>
        {error && (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={() => setReload((n) => n + 1)}>{t`Try again`}</Button>}>
            {error}
          </Notice>
        )}
        {!page && !error && <Skeleton className="h-24 w-full" />}
        {page && items.length === 0 && (
          <EmptyState
            title={t`No saved posts yet`}
            text={t`Add the video, image or caption you want to publish, then publish it from here.`}
            action={
              <Button disabled={newPostDisabled} onClick={newPost}>
                <Trans>New post</Trans>
              </Button>
            }
          />
        )}
        {items.length > 0 && (
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            {items.map((item) => {
              const updated = relativeTime(item.updatedAt);
              return (
                <li key={item.id}>
                  <button type="button" className="flex w-full flex-col rounded-md px-3 py-2 text-left hover:bg-hover" onClick={() => void choose(item.id)}>
                    <span className="truncate text-sm font-medium">{item.internalTitle}</span>
                    <span className="text-xs text-muted">{opening === item.id ? t`Opening…` : t`Updated ${updated}`}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {page?.nextCursor && <p className="m-0 text-xs text-muted">{t`Showing the 25 most recent posts. Open others from Content.`}</p>}
      </div>
      {items.length > 0 && (
        <SheetFooter>
          <Button type="outlined" disabled={newPostDisabled} onClick={newPost}>
            <Trans>New post</Trans>
          </Button>
        </SheetFooter>
      )}
    </div>
  );
}
