// The three project sheets: the editor of a new or existing project, the
// comparison after a stale save, and archive, restore or delete after
// showing what depends on the project.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Check, Plus } from "lucide-react";
import { Button, Input, InlineNotice, Notice, SaveFailureNotice, Spinner, Textarea, cn } from "../../kit";
import { ApiError } from "../../api/client";
import { fullTime } from "../../i18n/formats";
import { useRequestContext, type WorkspaceRecord } from "../../app/RequestContext";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "./panel-context";
import {
  addSuggestion,
  checkProjectTexts,
  FIELD_LIMITS,
  FIELD_NAMES,
  latestProjectRecord,
  normalizeWebAddress,
  projectDraftUnchanged,
  projectErrorMessage,
  projectFieldErrors,
  projectFields,
  projectImpactText,
  readImpact,
  readProjectRecord,
  suggestionAdded,
  voiceSuggestions,
  type FieldName,
  type ProjectDraft,
  type ProjectImpact,
  type LifecycleAction,
  type ProjectRecord,
} from "./records";

const isAbort = (failure: unknown) => failure instanceof DOMException && failure.name === "AbortError";

function useProjectDraft() {
  const context = useRequestContext();
  const draft = context.draft as unknown as ProjectDraft | null;
  const setDraft = (change: (d: ProjectDraft) => ProjectDraft | null, key?: string) =>
    context.setDraft((held) => {
      const d = held as unknown as ProjectDraft | null;
      if (!d || (key !== undefined && d.key !== key)) return held;
      return change(d) as unknown as typeof held;
    });
  return { ...context, draft, updateDraft: setDraft };
}

// Scrolls the first field with a message into view and focuses it.
function focusFirstError(form: HTMLElement | null, fields: Partial<Record<FieldName, string>>) {
  requestAnimationFrame(() => {
    const first = FIELD_NAMES.find((f) => fields[f]);
    const input = first ? form?.querySelector<HTMLElement>(`[name="${first}"]`) : null;
    input?.scrollIntoView({ behavior: "smooth", block: "center" });
    input?.focus();
  });
}

function DraftFields({ draft, idPrefix }: { draft: ProjectDraft; idPrefix: string }) {
  const { t } = useLingui();
  const { updateDraft } = useProjectDraft();
  const change = (field: FieldName, value: string) =>
    updateDraft((d) => {
      const fields = { ...d.fields };
      delete fields[field];
      return { ...d, [field]: value, fields };
    }, draft.key);
  return (
    <>
      {projectFields().map((field) => {
        const common = {
          id: `${idPrefix}-${field.name}`,
          name: field.name,
          label: field.label,
          value: draft[field.name],
          maxLength: FIELD_LIMITS[field.name],
          error: draft.fields[field.name],
          reserveError: true,
          disabled: draft.busy,
        };
        return (
          <div key={field.name}>
            {field.multiline ? (
              <Textarea {...common} rows={3} onChange={(e) => change(field.name, e.target.value)} />
            ) : (
              <Input {...common} onChange={(e) => change(field.name, e.target.value)} />
            )}
            {/* Below the chips the same room as below a field, before the next label. */}
            {field.name === "voice" && (
              <div className="mt-1 mb-6 flex flex-wrap gap-1.5">
                {voiceSuggestions().map((chip) => {
                  const added = suggestionAdded(draft.voice, chip);
                  return (
                    <Button
                      key={chip}
                      size="small"
                      type="outlined"
                      // An added chip is chosen, not out of reach: it keeps its colour.
                      className={cn(added && "border-accent/40 bg-accent-soft text-accent disabled:opacity-100")}
                      disabled={added || draft.busy}
                      aria-label={added ? t`${chip} (already added)` : undefined}
                      icon={added ? <Check size={12} aria-hidden /> : <Plus size={12} aria-hidden />}
                      onClick={() => {
                        const next = addSuggestion(draft.voice, chip);
                        if (next !== null) change("voice", next);
                      }}
                    >
                      {chip}
                    </Button>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </>
  );
}

export function EditorSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft, draftRef, updateDraft, request, remember, invalidate, setNotice, paused, records } = useProjectDraft();
  const { close, dismiss, openConflict } = useProjectPanels();
  const form = useRef<HTMLFormElement>(null);
  const recordsRef = useRef(records);
  recordsRef.current = records;
  // The draft as it is now, not as last drawn: a save that just ended it
  // leaves nothing to ask about.
  useUnsavedGuard(panelId, () => {
    const held = draftRef.current as unknown as ProjectDraft | null;
    if (!held) return false;
    const saved = held.projectId ? (recordsRef.current.get(held.projectId) as unknown as ProjectRecord | undefined) : undefined;
    return !projectDraftUnchanged(held, saved);
  });
  // A saved or ended draft closes its sheet.
  const ended = draft === null;
  useEffect(() => (ended ? dismiss(panelId) : undefined), [ended, dismiss, panelId]);

  if (!draft) {
    return (
      <div className="flex flex-col gap-3 px-5 pb-5">
        <p className="text-sm text-muted">
          <Trans>This draft was saved or discarded.</Trans>
        </p>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Back</Trans>
        </Button>
      </div>
    );
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!draft || draft.busy || draft.latest || draft.unavailable || paused) return;
    const key = draft.key;
    const normal = normalizeWebAddress(draft.website);
    let website = draft.website;
    if ("value" in normal && normal.value !== draft.website) {
      website = normal.value;
      updateDraft((d) => ({ ...d, website }), key);
    }
    const texts = { name: draft.name, description: draft.description, audience: draft.audience, voice: draft.voice, website };
    const fields = checkProjectTexts(texts, "error" in normal ? normal.error : undefined);
    if (Object.keys(fields).length > 0) {
      updateDraft((d) => ({ ...d, fields, error: t`Check the highlighted fields.` }), key);
      focusFirstError(form.current, fields);
      return;
    }
    const attempt = crypto.randomUUID();
    updateDraft((d) => ({ ...d, busy: true, saveAttempt: attempt, error: "", fields: {} }), key);
    const body = { ...texts, name: texts.name.trim() };
    const mine = (d: ProjectDraft) => d.key === key && d.saveAttempt === attempt;
    try {
      const answer = draft.projectId
        ? await request<ProjectRecord>(`/projects/${encodeURIComponent(draft.projectId)}`, {
            method: "PUT",
            body: JSON.stringify({ ...body, version: draft.version }),
            read: readProjectRecord,
          })
        : await request<ProjectRecord>("/projects", { method: "POST", body: JSON.stringify(body), read: readProjectRecord });
      let applied = false;
      updateDraft((d) => {
        if (!mine(d)) return d;
        applied = true;
        return null;
      }, key);
      if (!applied) return;
      const record = answer;
      remember(record as unknown as WorkspaceRecord);
      invalidate();
      const projectName = record.name;
      setNotice(t`Saved “${projectName}”.`);
      if (!draft.projectId) dispatchEvent(new CustomEvent("project-created", { detail: record }));
      // The sheet closes itself now that its draft is gone.
    } catch (failure) {
      if (isAbort(failure)) {
        updateDraft((d) => (mine(d) ? { ...d, busy: false, saveAttempt: null } : d), key);
        return;
      }
      const latest = latestProjectRecord(failure);
      if (latest) {
        remember(latest as unknown as WorkspaceRecord);
        if (latest.version > draft.version) invalidate();
      }
      const fields = projectFieldErrors(failure);
      let applied = false;
      updateDraft((d) => {
        if (!mine(d)) return d;
        applied = true;
        return {
          ...d,
          busy: false,
          saveAttempt: null,
          error: projectErrorMessage(failure),
          fields,
          latest: latest ?? null,
          unavailable: (failure instanceof ApiError && failure.status === 404) || Boolean(latest?.archived),
        };
      }, key);
      if (!applied) return;
      focusFirstError(form.current, fields);
      if (latest) setTimeout(() => openConflict(panelId), 300);
    }
  };

  return (
    <form ref={form} noValidate onSubmit={submit} data-project-editor="" className="flex min-h-full flex-col">
      <div className="flex flex-col gap-1 px-5 pb-4">
        <SaveFailureNotice>{draft.error}</SaveFailureNotice>
        {draft.latest && (
          <InlineNotice
            action={
              <Button size="small" type="outlined" onClick={() => openConflict(panelId)}>
                <Trans>Compare latest version</Trans>
              </Button>
            }
          >
            <Trans>The latest saved version must be reviewed explicitly. Your editable local fields remain intact.</Trans>
          </InlineNotice>
        )}
        {draft.unavailable && (
          <Notice tone="bad">
            <Trans>
              This project is archived or deleted. Your draft is retained, but it cannot overwrite the saved project. Discard it when you no longer need these entries.
            </Trans>
          </Notice>
        )}
        <DraftFields draft={draft} idPrefix={`editor-${panelId}`} />
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        cancelDisabled={draft.busy}
        primary={
          <Button htmlType="submit" loading={draft.busy} disabled={Boolean(draft.latest) || draft.unavailable || paused}>
            {draft.projectId ? <Trans>Save project</Trans> : <Trans>Create project</Trans>}
          </Button>
        }
      />
    </form>
  );
}

export function ProjectDetailsList({ record }: { record: ProjectRecord }) {
  return (
    <dl className="grid grid-cols-[140px_1fr] gap-x-3 gap-y-1.5 text-sm">
      <dt className="text-muted">
        <Trans>Project ID</Trans>
      </dt>
      <dd className="font-mono text-[12.5px] [overflow-wrap:anywhere]">{record.id}</dd>
      {projectFields().map((f) => (
        <div key={f.name} className="contents">
          <dt className="text-muted">{f.title}</dt>
          <dd className="whitespace-pre-wrap [overflow-wrap:anywhere]">{record[f.name] || <span className="text-faint"><Trans>Not set</Trans></span>}</dd>
        </div>
      ))}
      <dt className="text-muted">
        <Trans>Status</Trans>
      </dt>
      <dd>{record.archived ? <Trans>Archived · read-only</Trans> : <Trans>Active</Trans>}</dd>
      <dt className="text-muted">
        <Trans>Version</Trans>
      </dt>
      <dd>{record.version}</dd>
      <dt className="text-muted">
        <Trans>Created</Trans>
      </dt>
      <dd>{fullTime(record.createdAt) || record.createdAt}</dd>
      <dt className="text-muted">
        <Trans>Last saved</Trans>
      </dt>
      <dd>{fullTime(record.updatedAt) || record.updatedAt}</dd>
    </dl>
  );
}

export function ConflictSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft, updateDraft } = useProjectDraft();
  const { close } = useProjectPanels();
  const latest = draft?.latest;
  if (!draft || !latest) {
    return (
      <div className="flex flex-col gap-3 px-5 pb-5">
        <p className="text-sm text-muted">
          <Trans>No comparison is pending.</Trans>
        </p>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Back to editor</Trans>
        </Button>
      </div>
    );
  }
  const latestVersion = latest.version;
  const draftVersion = draft.version;
  const projectId = draft.projectId ?? "";
  const acknowledge = () => {
    updateDraft((d) => (d.latest?.version === latestVersion ? { ...d, version: latestVersion, latest: null, error: "", fields: {} } : d), draft.key);
    close(panelId);
  };
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 pb-4">
        <h3 data-panel-focus="" tabIndex={-1} className="text-[15px] font-semibold">
          <Trans>Review before another save</Trans>
        </h3>
        <Notice tone="bad">
          <Trans>
            Your local draft has not been applied. Compare every saved field and reconcile your local entries. Acknowledgement does not save; the next save is still version-checked.
          </Trans>
        </Notice>
        <section aria-label={t`Latest saved project`} className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold">
            <Trans>Latest saved · version {latestVersion}</Trans>
          </h4>
          <ProjectDetailsList record={latest} />
        </section>
        <section aria-label={t`Editable local draft`} className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold">
            <Trans>Your editable draft · based on version {draftVersion}</Trans>
          </h4>
          <p className="text-sm text-muted">
            <Trans>Local profile started from an active project. Project ID: {projectId}.</Trans>
          </p>
          <DraftFields draft={draft} idPrefix={`conflict-${panelId}`} />
        </section>
        {latest.archived && (
          <Notice tone="bad">
            <Trans>The latest project is archived and read-only. It cannot be acknowledged into a writable state.</Trans>
          </Notice>
        )}
      </div>
      <div className="sheet-footer">
        <Button onClick={acknowledge} disabled={latest.archived || draft.unavailable}>
          <Trans>Acknowledge version {latestVersion}</Trans>
        </Button>
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Back to editor</Trans>
        </Button>
      </div>
    </div>
  );
}

export function LifecycleSheet({ panelId, project, action, parentId }: { panelId: string; project: ProjectRecord; action: LifecycleAction; parentId?: string }) {
  const { t } = useLingui();
  const { request, remember, remove, invalidate, setNotice, paused, draft } = useProjectDraft();
  const { close } = useProjectPanels();
  const [impact, setImpact] = useState<ProjectImpact | null>(null);
  const [loading, setLoading] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [typed, setTyped] = useState("");
  const [round, setRound] = useState(0);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setImpact(null);
    setError("");
    setTyped("");
    setLoading(true);
    request(`/projects/${encodeURIComponent(project.id)}/impact`, { signal: controller.signal }).then(
      (answer) => {
        const read = readImpact(answer);
        if (read) {
          setImpact(read);
          remember(read.project as unknown as WorkspaceRecord);
        }
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted || isAbort(failure)) return;
        setError(projectErrorMessage(failure));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [request, remember, project.id, paused, round]);

  const name = impact?.project.name;
  const heading =
    action === "archive"
      ? name !== undefined
        ? t`Archive “${name}”?`
        : t`Archive this project?`
      : action === "restore"
        ? name !== undefined
          ? t`Restore “${name}”?`
          : t`Restore this project?`
        : name !== undefined
          ? t`Delete “${name}” permanently?`
          : t`Delete this project permanently?`;
  const blockers = action === "restore" ? [] : (impact?.blockers ?? []);
  const related = (impact?.related ?? []).some((r) => r.count > 0);
  const mismatch = impact && ((action === "archive" && impact.project.archived) || (action === "restore" && !impact.project.archived));
  const hasDraft = draft !== null;
  const disabled =
    loading || !impact || hasDraft || blockers.length > 0 || (action === "delete" && related) || Boolean(mismatch) || (action === "delete" && typed !== impact?.project.name);

  const run = async () => {
    if (!impact || loading || running || paused) return;
    if (hasDraft) return setError(t`Save or explicitly discard your unsaved draft first. Nothing changed.`);
    if (blockers.length > 0 || (action === "delete" && related)) return setError(t`Related records or work block this action. Nothing was deleted or cancelled.`);
    if (action === "delete" && typed !== impact.project.name) {
      setError(t`Type the exact saved project name to confirm permanent deletion.`);
      nameField.current?.focus();
      return;
    }
    const target = impact.project;
    const path = `/projects/${encodeURIComponent(target.id)}`;
    setRunning(true);
    setError("");
    try {
      if (action === "delete") {
        await request(path, { method: "DELETE", body: JSON.stringify({ version: target.version, name: typed }) });
        remove(target.id);
      } else {
        const record = await request<ProjectRecord>(`${path}/${action}`, { method: "POST", body: JSON.stringify({ version: target.version }), read: readProjectRecord });
        remember(record as unknown as WorkspaceRecord);
        invalidate();
      }
      const projectName = target.name;
      setNotice(
        action === "delete"
          ? t`Deleted “${projectName}”. Posts already published are not affected.`
          : action === "archive"
            ? t`Archived “${projectName}”.`
            : t`Restored “${projectName}”.`,
      );
      setRunning(false);
      close(parentId ?? panelId);
    } catch (failure) {
      setRunning(false);
      if (isAbort(failure)) return;
      setError(projectErrorMessage(failure));
      const latest = latestProjectRecord(failure);
      if (latest) {
        remember(latest as unknown as WorkspaceRecord);
        if (latest.version > target.version) invalidate();
      }
      if (failure instanceof ApiError && (failure.status === 409 || failure.status === 404)) setImpact(null);
    }
  };

  return (
    <div data-sheet-compact="" className="flex flex-col">
      <div className="flex flex-col gap-3 px-5 pb-4">
        <h3 data-panel-focus="" tabIndex={-1} className="text-[15px] font-semibold">
          {heading}
        </h3>
        <p className="text-sm text-muted">
          {action === "archive" ? (
            <Trans>The project becomes read-only and is hidden from your active list. Its content and history are kept.</Trans>
          ) : action === "restore" ? (
            <Trans>The project returns to your active list. Nothing starts again on its own.</Trans>
          ) : (
            <Trans>This can’t be undone. Posts already published are not affected.</Trans>
          )}
        </p>
        {loading && (
          <p role="status" className="flex items-center gap-2 text-sm text-muted">
            <Spinner className="size-4" />
            <Trans>Checking what depends on this project…</Trans>
          </p>
        )}
        {error && <Notice tone="bad">{error}</Notice>}
        {!loading && !impact && (
          <Button type="outlined" size="small" disabled={running} onClick={() => setRound((n) => n + 1)}>
            <Trans>Try again</Trans>
          </Button>
        )}
        {impact && (
          <>
            <p className="text-sm" data-impact="">
              {projectImpactText(impact)}
            </p>
            {blockers.length > 0 && (
              <Notice tone="warn" title={t`Action blocked`}>
                <ul className="list-disc pl-4">
                  {blockers.map((b, i) => (
                    <li key={i}>{b.message}</li>
                  ))}
                </ul>
              </Notice>
            )}
            {mismatch && (
              <Notice tone="warn">
                {impact.project.archived ? (
                  <Trans>The latest project is already archived. Close this panel and inspect the latest project.</Trans>
                ) : (
                  <Trans>The latest project is already active. Close this panel and inspect the latest project.</Trans>
                )}
              </Notice>
            )}
            {hasDraft && (
              <Notice tone="warn">
                <Trans>Save or explicitly discard your local draft before lifecycle actions.</Trans>
              </Notice>
            )}
            {action === "delete" && (
              <Input
                {...({ ref: nameField } as object)}
                id={`confirm-${panelId}`}
                label={t`Type the project name to confirm: ${name}`}
                maxLength={120}
                autoComplete="off"
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
            )}
          </>
        )}
      </div>
      <div className="sheet-footer">
        <Button danger={action === "delete"} type={action === "delete" ? "outlined" : undefined} loading={running} disabled={disabled} onClick={() => void run()}>
          {action === "archive" ? <Trans>Archive</Trans> : action === "restore" ? <Trans>Restore</Trans> : <Trans>Delete project</Trans>}
        </Button>
        <Button type="text" onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}
