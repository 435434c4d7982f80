// The content editor: the sheet in which a new post is written, a saved one
// edited or an earlier version restored. It checks every field before it
// saves, saves with a retry identity and the version it replaces, and after a
// save elsewhere shows the latest saved version until the person compared.
import { useCallback, useEffect, useRef } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice, Tabs, Textarea } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { useAssetWorkspace } from "../../assets/AssetWorkspace";
import { uploadPublicationCopies } from "../../media/publication-uploads";
import { fieldRules, inferContentType, type ContentType, type Fix, type Lane } from "./composer-rules";
import { openChangeType } from "../sheets/ChangeTypeSheet";
import { checkDraft, compared, latestOf, readContentRecord, editCopy, edited, fingerprint, newDraft, refusedSave, saveBody, type BeginInput, type ContentDraft } from "./content-draft";
import { variantLabel, type ContentRecord } from "../content-records";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { derivedTitle } from "./derived-title";
import { labelList } from "./labels";
import { LabelsEditor } from "./LabelsEditor";
import { MediaList } from "../media/MediaList";
import { useProjectLabels, useSavedLabels } from "./saved-labels";
import { GoesTo, MismatchNotice, ShortVideoReminder } from "./ComposerNotices";
import { copyMismatches, draftMediaIds, OWN_COPY, PLATFORM_OF_COPY, postFit, tickedLanes } from "./draft-fit";
import { InferredNote, TypeBar, TypeChooser, useTypeLock } from "../section/TypeScreens";
import { useMediaFacts } from "../media/useMediaFacts";
import { useProjectDestinations } from "../useProjectDestinations";

// A focus target names the field to show first (`content-body`, …) or
// `change-type`, which asks for the change-type sheet.
export function useBeginContent() {
  const { t } = useLingui();
  const context = useRequestContext();
  const content = useContentWorkspace();
  const assets = useAssetWorkspace();
  const panels = useProjectPanels();
  return useCallback(
    (input: BeginInput, parentId?: string, focus?: string) => {
      if (context.paused || panels.locked) return;
      if (content.draftRef.current || context.draftRef.current || assets.draftRef.current) {
        context.setNotice(t`Resume or explicitly discard the existing draft/import before starting another.`);
        return;
      }
      content.setDraft(newDraft(input));
      const title = () => (input.record && input.revision ? t`Restore a version` : input.record ? t`Edit post` : t`New post`);
      panels.openPanel(title, (id) => <ContentEditorSheet panelId={id} focus={focus} />, parentId, 460);
    },
    [t, context, content, assets, panels],
  );
}

const OFFERED_COPIES = ["tiktok", "facebook_page", "threads"] as const;

// An element of the form by its focus target; `content-variant` is the tab of the shown copy.
const focusTarget = (id: string) =>
  id === "content-variant" ? document.querySelector<HTMLElement>('#content-variants [role="tab"][aria-selected="true"]') : document.getElementById(id);

function ContentEditorSheet({ panelId, focus }: { panelId: string; focus?: string }) {
  const { t } = useLingui();
  const { request, paused, setNotice, invalidate: invalidateContext, session } = useRequestContext();
  const content = useContentWorkspace();
  const { draft, setDraft } = content;
  const panels = useProjectPanels();
  const key = draft?.key;
  const opened = useRef(draft ? fingerprint(draft) : "");
  // What the draft held when the editor opened: the shared copy's media
  // (for the inferred type's follow-up) and the copies that had a link.
  const openedShared = useRef((draft?.variants.shared?.media ?? []).map((m) => m.mediaId).join("\n"));
  const openedLinks = useRef(new Set(Object.entries(draft?.variants ?? {}).filter(([, c]) => c.linkUrl).map(([k]) => k)));
  const destinations = useProjectDestinations(draft?.projectId ?? null);
  const { facts } = useMediaFacts(draft ? draftMediaIds(draft.variants) : []);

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
  const hasType = Boolean(draft?.contentType);
  const changeType = useCallback(() => openChangeType(panels.openPanel, panelId), [panels.openPanel, panelId]);

  // The focus target is shown 250 ms after opening; the change-type sheet
  // once the post has a type that may still change.
  const focusDone = useRef(false);
  useEffect(() => {
    if (!focus || focusDone.current) return;
    if (focus === "change-type") {
      if (!hasType || lock !== "open") return;
      focusDone.current = true;
      changeType();
      return;
    }
    focusDone.current = true;
    const timer = setTimeout(() => {
      const target = focusTarget(focus);
      target?.scrollIntoView({ block: "nearest" });
      target?.focus();
    }, 250);
    return () => clearTimeout(timer);
  }, [focus, hasType, lock, changeType]);

  // A type read from the media of an older post follows its shared media,
  // without becoming chosen and without a new retry identity.
  const sharedMedia = (draft?.variants.shared?.media ?? []).map((m) => m.mediaId);
  const sharedFacts = sharedMedia.map((id) => facts.get(id));
  const followed = draft?.typeSource === "inferred" && sharedFacts.every((f) => f !== undefined) && sharedMedia.join("\n") !== openedShared.current ? inferContentType(sharedFacts) : null;
  useEffect(() => {
    if (followed) setDraft((held) => (held && held.key === key && held.typeSource === "inferred" && held.contentType !== followed ? { ...held, contentType: followed } : held));
  }, [followed, key, setDraft]);

  if (!draft) return <p className="px-5 text-sm text-muted">{t`This draft is closed.`}</p>;
  if (!draft.contentType)
    return (
      <div className="px-5 pb-5">
        <TypeChooser
          panelId={panelId}
          projectId={draft.projectId}
          lanes={destinations.lanes}
          onPick={(type, assetId) =>
            change((held) => {
              const typed = edited(held, { contentType: type, typeSource: "chosen" });
              return assetId ? { ...typed, variants: { ...typed.variants, shared: { ...typed.variants.shared!, media: [{ mediaId: assetId, altText: "" }] } } } : typed;
            })
          }
          onCancel={() => panels.close(panelId)}
        />
      </div>
    );
  const contentType = draft.contentType;
  const mismatches = copyMismatches(contentType, draft.typeSource, draft.variants, facts);
  const mismatched = Object.keys(mismatches).length > 0;

  const save = async () => {
    const held = content.draftRef.current;
    if (!held || held.key !== key || held.busy || held.latest || paused || mismatched) return;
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
        read: readContentRecord,
      });
      if (content.draftRef.current?.key !== key) return;
      const savedTitle = saved.currentRevision.internalTitle;
      setNotice(t`Saved “${savedTitle}”.`);
      content.remember(saved);
      content.invalidate();
      invalidateContext();
      setDraft(null);
      panels.close(panelId);
      // The backend needs the publication copy of every medium before it can publish.
      const media = Object.values(saved.currentRevision.variants).flatMap((copy) => copy.media.map((m) => m.mediaId));
      void uploadPublicationCopies({ accountId: session.user.id, request }, media);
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
  // A medium whose facts aren't known yet may be a photo.
  const photos = copy.media.some((m) => facts.get(m.mediaId)?.kind !== "video");
  const rules = fieldRules(contentType, draft.typeSource, { photos, link: hasLink, title: Boolean(copy.publicTitle) });
  const unlocked = lock === "open";
  const fit = postFit(contentType, draft.variants, facts, unlocked);
  const ticked = tickedLanes(fit, destinations.lanes);
  const switchType = (to: ContentType) => change((held) => edited(held, { contentType: to, typeSource: "chosen" }));
  const showCopy = (copyKey: string) => setDraft((held) => (held && held.key === key ? { ...held, variant: copyKey } : held));
  const otherMismatch = Object.keys(mismatches).find((k) => k !== variantKey);
  const firstVideo = copy.media.map((m) => facts.get(m.mediaId)).find((f) => f?.kind === "video");
  const offers = OFFERED_COPIES.filter((k) => !draft.variants[k] && destinations.providers.includes(PLATFORM_OF_COPY[k]!));
  const focusLater = (id: string) => setTimeout(() => focusTarget(id)?.focus(), 50);
  const fix = (lane: Lane, chosen: Fix) => {
    const own = lane === "youtube" ? "shared" : OWN_COPY[lane];
    const target = draft.variants[own] ? own : "shared";
    if (chosen === "removeLink") {
      change((held) => ({ ...editCopy(held, target, { linkUrl: undefined }), variant: target }));
      focusLater("content-body");
    } else {
      setDraft((held) => (held && held.key === key ? { ...held, variant: target } : held));
      focusLater("content-media");
    }
  };
  const disabled = draft.busy || paused;
  const channelName = variantLabel(variantKey);
  const otherCopyName = otherMismatch ? variantLabel(otherMismatch) : "";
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
        <TypeBar type={contentType} lock={lock} publishedTo={draft.publishedTo} onChange={changeType} />
        {draft.id && draft.typeSource === "inferred" && <InferredNote type={contentType} withMedia={(draft.variants.shared?.media.length ?? 0) > 0} onChange={unlocked ? changeType : undefined} />}
        {Object.keys(draft.variants).length > 1 && (
          <div id="content-variants" tabIndex={-1}>
            <Tabs
              aria-label={t`Copy for`}
              value={variantKey}
              onChange={showCopy}
              tabs={Object.keys(draft.variants).map((k) => ({ value: k, label: variantLabel(k) }))}
            />
          </div>
        )}
        {variantKey !== "shared" && (
          <Notice
            tone="info"
            action={
              <Button
                size="small"
                type="outlined"
                disabled={disabled}
                onClick={() =>
                  change((held) => {
                    const { [held.variant]: _removed, ...rest } = held.variants;
                    return { ...edited(held, { variants: rest }), variant: "shared" };
                  })
                }
              >
                {t`Remove ${channelName} copy`}
              </Button>
            }
          >
            {t`This copy is used for ${channelName} only. Other channels use the main copy.`}
          </Notice>
        )}
        <MediaList
          panelId={panelId}
          projectId={draft.projectId}
          media={copy.media}
          max={rules.maxMedia}
          disabled={disabled}
          platforms={ticked}
          onChange={(next) => change((held) => editCopy(held, held.variant, { media: next(held.variants[held.variant]!.media) }))}
        />
        {rules.shortReminder && <ShortVideoReminder video={firstVideo} />}
        {mismatches[variantKey] && (
          <MismatchNotice mismatch={mismatches[variantKey]!} type={contentType} unlocked={unlocked} onSwitch={switchType} onChangeType={changeType} />
        )}
        {!mismatches[variantKey] && otherMismatch && (
          <Notice
            tone="warn"
            action={
              <Button size="small" type="outlined" onClick={() => showCopy(otherMismatch)}>
                {t`Show ${otherCopyName} copy`}
              </Button>
            }
          >
            {t`A file in the ${otherCopyName} copy doesn’t match the type. Save waits until it does.`}
          </Notice>
        )}
        {mark("media") && (
          <p className="m-0 text-sm text-bad" role="alert">
            {mark("media")}
          </p>
        )}
        {rules.body === "description" ? [titleField, bodyField] : [bodyField, titleField]}
        {(contentType === "post" || rules.link || openedLinks.current.has(variantKey)) && (
          <Input
            id="content-linkUrl"
            label={t`Link (optional)`}
            description={
              contentType === "post"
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
        {offers.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {offers.map((offer) => {
              const name = variantLabel(offer);
              return (
                <Button
                  key={offer}
                  size="small"
                  type="outlined"
                  disabled={disabled}
                  onClick={() => {
                    change((held) => ({ ...edited(held, { variants: { ...held.variants, [offer]: structuredClone(held.variants.shared!) } }), variant: offer }));
                    focusLater("content-variant");
                  }}
                >
                  {t`Different copy for ${name}`}
                </Button>
              );
            })}
          </div>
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
        {destinations.lanes.length > 0 && (
          <GoesTo
            type={contentType}
            variants={draft.variants}
            facts={facts}
            destinations={destinations.items}
            lanes={destinations.lanes}
            unlocked={unlocked}
            onFix={fix}
            onChangeType={changeType}
          />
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
          <Button loading={draft.busy} disabled={Boolean(draft.latest) || paused || draft.busy || mismatched} onClick={() => void save()}>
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
