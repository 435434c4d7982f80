// The content editor: the sheet in which a new post is written, a saved one
// edited or an earlier version restored. It checks every field before it
// saves, saves with a retry identity and the version it replaces, and after a
// save elsewhere shows the latest saved version until the person compared.
import { useCallback, useEffect, useRef } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice, Textarea } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../projects/ProjectPanels";
import { useAssetWorkspace } from "../assets/AssetWorkspace";
import { fieldRules } from "./composer-rules";
import { checkDraft, compared, latestOf, editCopy, edited, fingerprint, newDraft, refusedSave, saveBody, type BeginInput, type ContentDraft } from "./content-draft";
import { variantLabel, type ContentRecord } from "./content-records";
import { useContentWorkspace } from "./ContentWorkspace";
import { derivedTitle } from "./derived-title";
import { labelList } from "./labels";
import { LabelsEditor } from "./LabelsEditor";
import { MediaList } from "./MediaList";
import { useProjectLabels, useSavedLabels } from "./saved-labels";
import { TypeBar, TypeChooser, useTypeLock } from "./TypeScreens";

export function useBeginContent() {
  const { t } = useLingui();
  const context = useRequestContext();
  const content = useContentWorkspace();
  const assets = useAssetWorkspace();
  const panels = useProjectPanels();
  return useCallback(
    (input: BeginInput, parentId?: string) => {
      if (context.paused || panels.locked) return;
      if (content.draftRef.current || context.draftRef.current || assets.draftRef.current) {
        context.setNotice(t`Resume or explicitly discard the existing draft/import before starting another.`);
        return;
      }
      content.setDraft(newDraft(input));
      const title = () => (input.record && input.revision ? t`Restore a version` : input.record ? t`Edit post` : t`New post`);
      panels.openPanel(title, (id) => <ContentEditorSheet panelId={id} />, parentId, 460);
    },
    [t, context, content, assets, panels],
  );
}

function ContentEditorSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { request, paused, setNotice, invalidate: invalidateContext } = useRequestContext();
  const content = useContentWorkspace();
  const { draft, setDraft } = content;
  const panels = useProjectPanels();
  const key = draft?.key;
  const opened = useRef(draft ? fingerprint(draft) : "");

  // The draft ends with its sheet unless a save is still under way.
  useEffect(
    () => () => {
      setDraft((held) => (held && held.key === key && !held.busy ? null : held));
    },
    [key, setDraft],
  );
  useUnsavedGuard(panelId, () => {
    const held = content.draftRef.current;
    return Boolean(held && !held.busy && fingerprint(held) !== opened.current);
  });

  // Changes made through the form apply only to the draft they were made on.
  const change = (next: (held: ContentDraft) => ContentDraft) =>
    setDraft((held) => (held && held.key === key && !held.busy ? next(held) : held));

  const lock = useTypeLock(draft?.id, draft?.version ?? 0, draft?.typeLocked ?? false);
  if (!draft) return <p className="px-5 text-sm text-muted">{t`This draft is closed.`}</p>;
  if (!draft.contentType)
    return (
      <div className="px-5 pb-5">
        <TypeChooser onPick={(type) => change((held) => edited(held, { contentType: type, typeSource: "chosen" }))} onCancel={() => panels.close(panelId)} />
      </div>
    );

  const save = async () => {
    const held = content.draftRef.current;
    if (!held || held.key !== key || held.busy || held.latest || paused) return;
    const { variants, invalid } = checkDraft(held);
    const checked = { ...held, variants };
    if (Object.keys(invalid).length > 0) {
      // The first bad field is shown (its copy chosen) and focused.
      const first = Object.keys(invalid)[0]!;
      const dot = first.indexOf(".");
      const copyKey = dot > 0 ? first.slice(0, dot) : held.variant;
      const field = dot > 0 ? first.slice(dot + 1) : "title";
      setDraft({ ...checked, invalid, error: t`Check the highlighted fields.`, variant: checked.variants[copyKey] ? copyKey : held.variant });
      setTimeout(() => document.getElementById(`content-${field}`)?.focus(), 0);
      return;
    }
    setDraft({ ...checked, busy: true, error: "" });
    const shared = checked.variants.shared;
    const firstMedia = Object.values(checked.variants).flatMap((c) => c.media)[0]?.mediaId;
    const title =
      checked.internalTitle.trim() ||
      (await derivedTitle(shared?.body ?? "", firstMedia, (id) => request<{ originalName?: string }>(`/media/${encodeURIComponent(id)}`).then((m) => m.originalName)));
    try {
      const saved = await request<ContentRecord>(checked.id ? `/content/${encodeURIComponent(checked.id)}` : `/projects/${encodeURIComponent(checked.projectId)}/content`, {
        method: checked.id ? "PUT" : "POST",
        body: JSON.stringify(saveBody(checked, title)),
      });
      if (content.draftRef.current?.key !== key) return;
      const savedTitle = saved.currentRevision.internalTitle;
      setNotice(t`Saved “${savedTitle}”.`);
      content.remember(saved);
      content.invalidate();
      invalidateContext();
      setDraft(null);
      panels.close(panelId);
    } catch (failure) {
      if (content.draftRef.current?.key !== key) return;
      const latest = latestOf(failure);
      if (latest) content.remember(latest);
      setDraft((d) => (d && d.key === key ? refusedSave({ ...d, busy: false }, failure) : d));
    }
  };

  const copy = draft.variants[draft.variant] ?? draft.variants.shared!;
  const variantKey = draft.variant;
  const hasLink = Boolean(copy.linkUrl);
  const rules = fieldRules(draft.contentType, draft.typeSource, { photos: copy.media.length > 0, link: hasLink, title: Boolean(copy.publicTitle) });
  const disabled = draft.busy || paused;
  const mark = (field: string) => draft.invalid[`${variantKey}.${field}`];

  const bodyField = (
    <Textarea
      key="body"
      id="content-body"
      rows={6}
      label={rules.body === "description" ? t`Description` : t`Caption`}
      description={rules.body === "description" ? t`Add a description, the video or both.` : t`Add a caption, media or both.`}
      value={copy.body}
      disabled={disabled}
      error={mark("body")}
      onChange={(event) => {
        const body = event.target.value;
        change((held) => editCopy(held, held.variant, { body }));
      }}
    />
  );
  const titleHint =
    rules.titleHint === "youtube"
      ? t`YouTube’s title. Left empty, YouTube uses the name.`
      : rules.titleHint === "video"
        ? t`Required: YouTube needs one, and Facebook shows it on the video.`
        : t`Shown where a platform has a title, such as TikTok photo posts.`;
  const titleField =
    rules.title === "hidden" ? null : (
      <Input
        key="title"
        id="content-publicTitle"
        label={rules.title === "required" ? t`Post title` : t`Post title (optional)`}
        description={titleHint}
        value={copy.publicTitle ?? ""}
        disabled={disabled}
        error={mark("publicTitle")}
        onChange={(event) => {
          const publicTitle = event.target.value;
          change((held) => editCopy(held, held.variant, { publicTitle }));
        }}
      />
    );
  const latest = draft.latest;
  const latestNumber = latest?.currentRevision.number ?? 0;

  return (
    <div className="flex flex-col">
      <form
        className="flex flex-col gap-4 px-5 pb-5"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        {draft.error && (
          <Notice tone="bad" title={t`Could not save`}>
            {draft.error}
          </Notice>
        )}
        <TypeBar type={draft.contentType} lock={lock} publishedTo={draft.publishedTo} />
        {Object.keys(draft.variants).length > 1 && <p className="m-0 text-sm text-muted">{variantLabel(variantKey)}</p>}
        <MediaList
          projectId={draft.projectId}
          media={copy.media}
          max={rules.maxMedia}
          disabled={disabled}
          onChange={(next) => change((held) => editCopy(held, held.variant, { media: next(held.variants[held.variant]!.media) }))}
        />
        {mark("media") && (
          <p className="m-0 text-sm text-bad" role="alert">
            {mark("media")}
          </p>
        )}
        {rules.body === "description" ? [titleField, bodyField] : [bodyField, titleField]}
        {(draft.contentType === "post" || rules.link) && (
          <Input
            id="content-linkUrl"
            label={t`Link (optional)`}
            description={
              draft.contentType === "post"
                ? t`Only used where a platform shows a link: Facebook, on a post without photos.`
                : t`A video doesn’t take a link anywhere. Remove it so Facebook can take this post.`
            }
            value={copy.linkUrl ?? ""}
            disabled={disabled}
            error={mark("linkUrl")}
            onChange={(event) => {
              const linkUrl = event.target.value;
              change((held) => editCopy(held, held.variant, { linkUrl }));
            }}
          />
        )}
        <Input
          id="content-title"
          label={t`Name (optional)`}
          description={t`Only you see this, to find the post later. Left empty, it’s taken from the caption or the file name.`}
          value={draft.internalTitle}
          disabled={disabled}
          error={draft.invalid.internalTitle}
          onChange={(event) => {
            const internalTitle = event.target.value;
            change((held) => edited(held, { internalTitle }));
          }}
        />
        {draft.id ? (
          <SavedItemLabels contentId={draft.id} projectId={draft.projectId} editable={!paused} />
        ) : (
          <DraftLabels draft={draft} disabled={disabled} change={change} />
        )}
        {latest && (
          <section className="flex flex-col gap-2 rounded-lg border border-border p-3" aria-label={t`Latest saved comparison`}>
            <h3 className="m-0 text-sm font-semibold">
              <Trans>Latest saved comparison</Trans>
            </h3>
            <p className="m-0 text-sm text-muted">{t`Saved elsewhere · version ${latestNumber}`}</p>
            <p className="m-0 font-medium">{latest.currentRevision.internalTitle}</p>
            {Object.entries(latest.currentRevision.variants).map(([copyKey, saved]) => (
              <div key={copyKey} className="text-sm">
                <span className="text-muted">{variantLabel(copyKey)}: </span>
                <span className="whitespace-pre-wrap">{saved.body}</span>
              </div>
            ))}
            <p className="m-0 text-sm">
              <Trans>This post was saved somewhere else while you edited. Your edits are still here. Compare, then save again to replace that version.</Trans>
            </p>
            <div>
              <Button type="outlined" disabled={Boolean(latest.archivedAt) || disabled} onClick={() => change(compared)}>
                <Trans>I compared — let me save</Trans>
              </Button>
            </div>
          </section>
        )}
        <button type="submit" hidden aria-hidden tabIndex={-1} />
      </form>
      <PanelFooter
        panelId={panelId}
        onCancel={() => panels.close(panelId)}
        cancelDisabled={draft.busy}
        primary={
          <Button loading={draft.busy} disabled={Boolean(draft.latest) || paused || draft.busy} onClick={() => void save()}>
            {draft.busy ? <Trans>Saving…</Trans> : draft.id ? <Trans>Save changes</Trans> : <Trans>Save draft</Trans>}
          </Button>
        }
      />
    </div>
  );
}

function DraftLabels({ draft, disabled, change }: { draft: ContentDraft; disabled: boolean; change: (next: (held: ContentDraft) => ContentDraft) => void }) {
  const { t } = useLingui();
  const project = useProjectLabels(draft.projectId, "all");
  return (
    <LabelsEditor
      labels={draft.labels}
      project={project.items}
      editable={!disabled}
      error={draft.invalid.labels ? t`Check the labels: use letters, digits, - _ and . with at most one : between two parts.` : ""}
      onAdd={(label) => {
        change((held) => edited(held, { labels: labelList([...held.labels, label]) }));
        return true;
      }}
      onRemove={(label) => {
        change((held) => edited(held, { labels: held.labels.filter((l) => l !== label) }));
        return true;
      }}
    />
  );
}

export function SavedItemLabels({ contentId, projectId, editable, archivedProject = false }: { contentId: string; projectId: string; editable: boolean; archivedProject?: boolean }) {
  const { t } = useLingui();
  const { records } = useContentWorkspace();
  const { paused } = useRequestContext();
  const saved = useSavedLabels(contentId);
  const project = useProjectLabels(projectId, "all");
  const labels = records.get(contentId)?.labels ?? [];
  return (
    <LabelsEditor
      labels={labels}
      project={project.items}
      editable={editable && !paused && !archivedProject}
      busy={saved.busy}
      error={saved.error}
      note={archivedProject ? t`The project is archived. Restore it to change labels.` : undefined}
      onAdd={saved.add}
      onRemove={saved.remove}
    />
  );
}
