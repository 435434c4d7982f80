// Readers of project answers and the rules of the project draft, shared by
// the editor, the life-cycle sheet and the screens that show projects.
import { t, plural } from "@lingui/core/macro";
import "../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../api/client";
import { unreadableSaveText } from "../../api/unreadable-text";
import { isNetworkFailure } from "../../api/network";
import type { ProjectInfo } from "../../app/helpers";

// A project as the backend answers it; its first six fields are the project
// handed to the session commands.
export interface ProjectRecord extends ProjectInfo {
  archived: boolean;
  version: number;
  createdAt: string;
  updatedAt: string;
}

export type LifecycleAction = "archive" | "restore" | "delete";

export type FieldName = "name" | "description" | "audience" | "voice" | "website";
export type ProjectTexts = Record<FieldName, string>;

export interface ProjectDraft extends ProjectTexts {
  key: string;
  projectId?: string;
  version: number;
  error: string;
  fields: Partial<Record<FieldName, string>>;
  latest: ProjectRecord | null;
  unavailable: boolean;
  busy: boolean;
  saveAttempt: string | null;
}

export interface ProjectImpact {
  project: ProjectRecord;
  blockers: { code: string; message: string }[];
  related: { kind: string; count: number }[];
  publicationImpact: { activeJobs: number; historyJobs: number; publicationRequests: number };
}

export const FIELD_NAMES: readonly FieldName[] = ["name", "description", "audience", "voice", "website"];
export const FIELD_LIMITS: Record<FieldName, number> = { name: 120, description: 2048, audience: 2048, voice: 2048, website: 2048 };

export function projectFields(): { name: FieldName; label: string; title: string; multiline: boolean }[] {
  return [
    { name: "name", label: t`Project name (required)`, title: t`Project name`, multiline: false },
    { name: "description", label: t`Brand description (optional)`, title: t`Brand description`, multiline: true },
    { name: "audience", label: t`Audience (optional)`, title: t`Audience`, multiline: true },
    { name: "voice", label: t`Brand voice (optional)`, title: t`Brand voice`, multiline: true },
    { name: "website", label: t`Website (optional)`, title: t`Website`, multiline: false },
  ];
}

const EMPTY: ProjectTexts = { name: "", description: "", audience: "", voice: "", website: "" };

export function newDraft(project: ProjectRecord | null): ProjectDraft {
  const texts = project ? pickTexts(project) : EMPTY;
  return {
    key: crypto.randomUUID(),
    ...(project ? { projectId: project.id } : {}),
    ...texts,
    version: project?.version ?? 0,
    error: "",
    fields: {},
    latest: null,
    unavailable: false,
    busy: false,
    saveAttempt: null,
  };
}

const pickTexts = (from: ProjectTexts): ProjectTexts => ({
  name: from.name,
  description: from.description,
  audience: from.audience,
  voice: from.voice,
  website: from.website,
});

export function projectDraftUnchanged(draft: ProjectDraft, saved: ProjectRecord | undefined | null): boolean {
  if (draft.busy || draft.latest || draft.unavailable || draft.error) return false;
  const base = draft.projectId === undefined ? EMPTY : saved;
  if (!base) return false;
  return FIELD_NAMES.every((name) => draft[name] === base[name]);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function projectFieldErrors(failure: unknown): Partial<Record<FieldName, string>> {
  const out: Partial<Record<FieldName, string>> = {};
  if (!(failure instanceof ApiError) || !isObject(failure.body)) return out;
  const body = failure.body;
  const issues = Array.isArray(body.issues) ? body.issues : isObject(body.details) && Array.isArray(body.details.issues) ? body.details.issues : [];
  for (const issue of issues) {
    if (!isObject(issue)) continue;
    const path = typeof issue.path === "string" ? issue.path.split(".") : Array.isArray(issue.path) ? issue.path : [];
    const field = path[0];
    if (typeof field !== "string" || !FIELD_NAMES.includes(field as FieldName)) continue;
    if (out[field as FieldName] !== undefined) continue;
    out[field as FieldName] = typeof issue.message === "string" ? issue.message : t`Check this field.`;
  }
  return out;
}

// A refusal the backend explains in its own words (a blocked archive, a
// wrong name) is shown in them; the texts here stand in when it gives none.
export function projectErrorMessage(failure: unknown, online: boolean = typeof navigator === "undefined" || navigator.onLine): string {
  if (failure instanceof ApiError) {
    const body = isObject(failure.body) ? failure.body : {};
    const message = typeof body.message === "string" ? body.message.trim() : "";
    if (failure.status === 401) return t`Your session ended. Sign in again; your complete draft remains in memory.`;
    if (failure.status === 404) return t`This project was deleted or is no longer available. Nothing was overwritten.`;
    if (message) return message;
    if (body.error === "project_dependencies") return t`Related records block this action. Nothing was deleted or cancelled.`;
    if (body.error === "name_mismatch") return t`Type the exact saved project name to confirm permanent deletion.`;
    if (failure.status === 429) return t`Too many attempts. Wait before trying again.`;
    if (failure.status === 409) return t`The saved project changed. Review the latest version before retrying.`;
    if (failure.status === 400 || failure.status === 422) {
      return Object.keys(projectFieldErrors(failure)).length > 0
        ? t`Check the highlighted fields and try again.`
        : t`Check the request and try again. Nothing was changed.`;
    }
    return t`The server could not complete this request. Your entries are retained; try again.`;
  }
  if (failure instanceof UnreadableAnswerError) return unreadableSaveText();
  if (!isNetworkFailure(failure)) return t`Something went wrong on this computer. Your entries are retained; try again.`;
  return online ? t`Could not reach the server. Your entries are retained; try again.` : t`You are offline. Your entries remain in memory; reconnect and try again.`;
}

export function readProjectRecord(value: unknown): ProjectRecord | undefined {
  if (!isObject(value)) return undefined;
  const texts = ["id", "name", "description", "audience", "voice", "website", "createdAt", "updatedAt"] as const;
  if (!texts.every((k) => typeof value[k] === "string")) return undefined;
  if (typeof value.archived !== "boolean" || typeof value.version !== "number") return undefined;
  const record = {} as Record<string, unknown>;
  for (const k of [...texts, "archived", "version"]) record[k] = value[k];
  return record as unknown as ProjectRecord;
}

export function latestProjectRecord(failure: unknown): ProjectRecord | undefined {
  if (!(failure instanceof ApiError) || !isObject(failure.body) || !isObject(failure.body.details)) return undefined;
  return readProjectRecord(failure.body.details.latest);
}

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):(?!\d)/;

export function normalizeWebAddress(text: string): { value: string } | { error: string } {
  const value = text.trim();
  if (value === "") return { value: "" };
  const scheme = SCHEME.exec(value)?.[1]?.toLowerCase();
  if (scheme === undefined) return { value: `https://${value}` };
  if (scheme === "http" || scheme === "https") return { value };
  return { error: t`A web address starts with https://, not ${scheme}:. Type the bare domain instead, such as example.com.` };
}

const length = (text: string) => text.length;

// The messages of the fields that break the editor's rules.
export function checkProjectTexts(texts: ProjectTexts, websiteError?: string): Partial<Record<FieldName, string>> {
  const out: Partial<Record<FieldName, string>> = {};
  const name = texts.name.trim();
  if (name === "") out.name = t`Enter a project name.`;
  else if (length(name) > 120) out.name = t`Use at most 120 characters.`;
  for (const field of ["description", "audience", "voice"] as const) {
    if (length(texts[field]) > 2048) out[field] = t`Use at most 2048 characters.`;
  }
  if (websiteError) out.website = websiteError;
  else if (texts.website !== "" && !isWebAddress(texts.website)) out.website = t`Enter a web address such as https://example.com.`;
  else if (length(texts.website) > 2048) out.website = t`Use at most 2048 characters.`;
  return out;
}

function isWebAddress(text: string): boolean {
  if (!/^https?:\/\//i.test(text)) return false;
  try {
    const url = new URL(text);
    return (url.protocol === "http:" || url.protocol === "https:") && url.host !== "";
  } catch {
    return false;
  }
}

export function projectImpactText(impact: ProjectImpact): string {
  const parts: string[] = [];
  for (const { kind, count } of impact.related) {
    if (!(count > 0)) continue;
    if (kind === "content") parts.push(plural(count, { one: "# content item", other: "# content items" }));
    else if (kind === "assets" || kind === "asset") parts.push(plural(count, { one: "# asset", other: "# assets" }));
    else if (kind === "channels" || kind === "destinations") parts.push(plural(count, { one: "# channel", other: "# channels" }));
    else if (kind === "channel_links" || kind === "social_links") parts.push(plural(count, { one: "# channel link", other: "# channel links" }));
    else parts.push(`${count} ${kind.replace(/_/g, " ")}`);
  }
  const { activeJobs, historyJobs, publicationRequests } = impact.publicationImpact;
  if (activeJobs) parts.push(plural(activeJobs, { one: "# active publishing job", other: "# active publishing jobs" }));
  if (historyJobs) parts.push(plural(historyJobs, { one: "# finished publishing job", other: "# finished publishing jobs" }));
  if (publicationRequests) {
    parts.push(plural(publicationRequests, { one: "# agent request waiting for your review", other: "# agent requests waiting for your review" }));
  }
  if (parts.length === 0) return t`No content, assets, channels or publishing jobs depend on this project.`;
  const list = parts.join(", ");
  return t`This project has ${list}.`;
}

export function readImpact(value: unknown): ProjectImpact | undefined {
  if (!isObject(value)) return undefined;
  const project = readProjectRecord(value.project);
  if (!project) return undefined;
  const blockers = Array.isArray(value.blockers)
    ? value.blockers.filter(isObject).map((b) => ({ code: String(b.code ?? ""), message: String(b.message ?? "") }))
    : [];
  const related = Array.isArray(value.related)
    ? value.related.filter(isObject).map((r) => ({ kind: String(r.kind ?? ""), count: Number(r.count) || 0 }))
    : [];
  const pi = isObject(value.publicationImpact) ? value.publicationImpact : {};
  return {
    project,
    blockers,
    related,
    publicationImpact: {
      activeJobs: Number(pi.activeJobs) || 0,
      historyJobs: Number(pi.historyJobs) || 0,
      publicationRequests: Number(pi.publicationRequests) || 0,
    },
  };
}

// Voice suggestions: the English chips are also what gets written into the voice.
export function voiceSuggestions(): string[] {
  return [t`Plain and practical`, t`Warm`, t`Dry humour`, t`Expert, no jargon`];
}

export function suggestionAdded(voice: string, chip: string): boolean {
  const wanted = chip.toLowerCase();
  return voice
    .toLowerCase()
    .split(/[.!?;\n]+/)
    .some((part) => part.trim().replace(/,$/, "") === wanted);
}

export function addSuggestion(voice: string, chip: string): string | null {
  let next: string;
  if (voice.trim() === "") next = chip;
  else {
    const base = voice.trimEnd();
    next = base + (/[.!?]$/.test(base) ? " " : ". ") + chip;
  }
  return next.length <= 2048 ? next : null;
}
