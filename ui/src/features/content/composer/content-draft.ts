// The one content draft and its pure rules: how it starts, how an edit draws
// a new retry identity, the checks before a save, the body a save sends and
// how a refused save lands back on the draft.
import { t } from "@lingui/core/macro";
import { ApiError } from "../../../api/client";
import { readSavedRecord } from "../../../api/saved-record";
import { normalizeWebAddress } from "../../projects/records";
import { isContentType, type ContentType, type TypeSource } from "./composer-rules";
import { emptyVariants, type ContentRecord, type Copy, type Revision, type Variants } from "../content-records";
import { labelList } from "./labels";
import { contentErrorText, errorCode } from "../error-texts";

export interface ContentDraft {
  key: string;
  projectId: string;
  id?: string;
  version: number;
  internalTitle: string;
  variants: Variants;
  variant: string;
  contentType?: ContentType;
  typeSource: TypeSource;
  typeLocked: boolean;
  labels: string[];
  publishedTo: string[];
  mutationId: string;
  busy: boolean;
  error: string;
  invalid: Record<string, string>;
  latest: ContentRecord | null;
}

export interface BeginInput {
  projectId: string;
  record?: ContentRecord;
  revision?: Revision;
  publishedTo?: string[];
  variant?: string;
  labels?: string[];
}

const deepCopy = <T>(value: T): T => structuredClone(value);

export function newDraft({ projectId, record, revision, publishedTo = [], variant, labels = [] }: BeginInput): ContentDraft {
  const start = revision ?? record?.currentRevision;
  const variants = start ? deepCopy(start.variants) : emptyVariants();
  let contentType: ContentType | undefined;
  let typeSource: TypeSource = "chosen";
  if (revision && isContentType(revision.contentType) && !(record && revision.contentTypeSource === "inferred")) {
    contentType = revision.contentType;
    typeSource = revision.contentTypeSource ?? "chosen";
  } else if (record && isContentType(record.contentType)) {
    contentType = record.contentType;
    typeSource = record.contentTypeSource ?? "chosen";
  }
  return {
    key: crypto.randomUUID(),
    projectId,
    id: record?.id,
    version: record?.version ?? 0,
    internalTitle: start?.internalTitle ?? "",
    variants,
    variant: variant && variants[variant] ? variant : "shared",
    contentType,
    typeSource,
    typeLocked: false,
    labels: record ? [] : labelList(labels),
    publishedTo,
    mutationId: crypto.randomUUID(),
    busy: false,
    error: "",
    invalid: {},
    latest: null,
  };
}

// Every change the person makes draws a new retry identity and clears the marks.
// Whether any copy of the draft has chosen the medium.
export const draftSelectsMedia = (draft: ContentDraft | null, mediaId: string): boolean =>
  draft !== null && Object.values(draft.variants).some((copy) => copy.media.some((m) => m.mediaId === mediaId));

export const edited = (draft: ContentDraft, change: Partial<ContentDraft>): ContentDraft => ({
  ...draft,
  ...change,
  mutationId: crypto.randomUUID(),
  invalid: {},
  error: "",
});

export const editCopy = (draft: ContentDraft, key: string, change: Partial<Copy>): ContentDraft =>
  edited(draft, { variants: { ...draft.variants, [key]: { ...draft.variants[key]!, ...change } } });

// What the editor compares to tell whether anything is unsaved.
export const fingerprint = (draft: ContentDraft) =>
  JSON.stringify([draft.internalTitle, draft.id ? [draft.contentType, draft.typeSource] : null, draft.variants, draft.id ? null : draft.labels]);

const codePoints = (text: string) => [...text].length;

function isWebAddress(text: string): boolean {
  if (!/^https?:\/\//i.test(text) || text.length > 2048) return false;
  try {
    return new URL(text).host !== "";
  } catch {
    return false;
  }
}

// Links are written back in their normalised form; the marks are keyed by
// the copy and the field ("shared.body") or "internalTitle".
export function checkDraft(draft: ContentDraft): { variants: Variants; invalid: Record<string, string> } {
  const invalid: Record<string, string> = {};
  const mark = (key: string, message: string) => {
    invalid[key] ??= message;
  };
  const variants: Variants = {};
  for (const [key, copy] of Object.entries(draft.variants)) {
    const link = copy.linkUrl === undefined ? { value: "" } : normalizeWebAddress(copy.linkUrl);
    if ("error" in link) {
      variants[key] = copy;
      mark(`${key}.linkUrl`, link.error);
    } else {
      variants[key] = { ...copy, linkUrl: link.value || undefined };
    }
  }
  if (codePoints(draft.internalTitle.trim()) > 120) mark("internalTitle", t`Use at most 120 characters.`);
  for (const [key, copy] of Object.entries(variants)) {
    if ((copy.body.trim() === "" && copy.media.length === 0) || codePoints(copy.body) > 10000)
      mark(`${key}.body`, t`Supply copy or media; captions allow at most 10,000 characters.`);
    const title = copy.publicTitle ?? "";
    if (codePoints(title) > 300) mark(`${key}.publicTitle`, t`Use at most 300 characters.`);
    if (key === "shared" && draft.contentType === "video" && draft.typeSource === "chosen" && title.trim() === "")
      mark(`${key}.publicTitle`, t`Add a title. YouTube needs one.`);
    if (copy.linkUrl && !isWebAddress(copy.linkUrl)) mark(`${key}.linkUrl`, t`Enter a web address such as https://example.com/launch.`);
    if (copy.media.length > 10 || copy.media.some((m) => codePoints(m.altText ?? "") > 1000))
      mark(`${key}.media`, t`Use at most 10 files, with at most 1,000 characters of description each.`);
  }
  return { variants, invalid };
}

export function saveBody(draft: ContentDraft, internalTitle: string): Record<string, unknown> {
  const variants: Record<string, unknown> = {};
  for (const [key, copy] of Object.entries(draft.variants)) {
    variants[key] = {
      body: copy.body,
      media: copy.media.map((m) => ({ mediaId: m.mediaId, altText: m.altText ?? "" })),
      ...(copy.publicTitle ? { publicTitle: copy.publicTitle } : {}),
      ...(copy.linkUrl ? { linkUrl: copy.linkUrl } : {}),
    };
  }
  return {
    internalTitle,
    ...(draft.typeSource === "chosen" && draft.contentType ? { contentType: draft.contentType } : {}),
    variants,
    mutationId: draft.mutationId,
    ...(draft.id ? { version: draft.version } : draft.labels.length > 0 ? { labels: draft.labels } : {}),
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

// A content save answers the record with its current revision, which the
// editor reads back.
export function readContentRecord(value: unknown): ContentRecord | undefined {
  const record = readSavedRecord<ContentRecord>(value);
  const revision: unknown = record?.currentRevision;
  return isObject(revision) && typeof revision.internalTitle === "string" && isObject(revision.variants) ? record : undefined;
}

export function latestOf(failure: unknown): ContentRecord | null {
  if (!(failure instanceof ApiError) || !isObject(failure.body) || !isObject(failure.body.details)) return null;
  const latest = failure.body.details.latest;
  return readSavedRecord<ContentRecord>(latest) ?? null;
}

function issueMarks(failure: unknown): Record<string, string> {
  const marks: Record<string, string> = {};
  if (!(failure instanceof ApiError) || !isObject(failure.body) || !Array.isArray(failure.body.issues)) return marks;
  for (const issue of failure.body.issues) {
    if (!isObject(issue) || typeof issue.message !== "string") continue;
    const parts = Array.isArray(issue.path) ? issue.path.map(String) : String(issue.path ?? "").split(".");
    const key = parts[0] === "variants" ? parts.slice(1).join(".") : parts[0] === "labels" ? "labels" : parts.join(".");
    marks[key] ??= issue.message;
  }
  return marks;
}

// A refused save keeps the whole draft and, unless the type was refused, its
// retry identity: retrying the same input must be recognised as the same save.
export function refusedSave(draft: ContentDraft, failure: unknown): ContentDraft {
  const latest = latestOf(failure);
  if (errorCode(failure) === "content_type_locked") {
    const type = latest && isContentType(latest.contentType) ? latest.contentType : draft.contentType;
    const source = latest?.contentTypeSource === "chosen" || latest?.contentTypeSource === "inferred" ? latest.contentTypeSource : draft.typeSource;
    return { ...draft, busy: false, typeLocked: true, mutationId: crypto.randomUUID(), error: contentErrorText(failure), invalid: {}, contentType: type, typeSource: source };
  }
  return { ...draft, busy: false, invalid: issueMarks(failure), latest: latest ?? draft.latest, error: contentErrorText(failure) };
}

// A duplicate's name keeps as much of the original as fits 120 characters
// with the suffix.
export function duplicateTitle(title: string): string {
  const suffix = t`— copy`;
  return `${[...title].slice(0, 120 - [...suffix].length - 1).join("")} ${suffix}`;
}

// After comparing, the next save replaces the version saved elsewhere.
export const compared = (draft: ContentDraft): ContentDraft =>
  draft.latest
    ? { ...edited(draft, { version: draft.latest.version, latest: null }), error: t`Compared. Choose Save to replace the other version.` }
    : draft;
