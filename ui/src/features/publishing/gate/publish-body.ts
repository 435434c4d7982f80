// The body of one platform's publish request, and whether that platform's
// publishing copies of the media are uploaded. What the media come to (the
// post format, a video's shape, the counts) is the composer's: its
// inferContentType, videoShape and copyFacts.
export interface PublishTarget {
  destinationId: string;
  settings: unknown;
  dependencyToken?: string;
}

export type PublishWhen = { mode: "now"; timeZone: string } | { mode: "scheduled"; wallTime: string; timeZone: string; occurrence?: "first" | "second" };

export interface PublishRequest {
  contentId: string;
  revisionId: string;
  variantKey: string;
  when: PublishWhen;
  targets: PublishTarget[];
  textVersion: string;
}

export function publishBody({ contentId, revisionId, variantKey, when, targets, textVersion }: PublishRequest): string {
  const timing =
    when.mode === "scheduled"
      ? { mode: "scheduled", wallTime: when.wallTime, timeZone: when.timeZone, ...(when.occurrence ? { occurrence: when.occurrence } : {}) }
      : { mode: "now", timeZone: when.timeZone };
  return JSON.stringify({ contentId, revisionId, variantKey, ...timing, targets, consent: { textVersion, accepted: true } });
}

export type MediaUpload = "checking" | "uploading" | "done" | "failed" | "needs_file";

export function uploadState(mediaIds: readonly string[], uploads: Readonly<Record<string, MediaUpload | undefined>>): "none" | "uploading" | "failed" | "done" {
  if (mediaIds.length === 0) return "none";
  const states = mediaIds.map((id) => uploads[id]);
  if (states.some((state) => state === "failed" || state === "needs_file")) return "failed";
  return states.every((state) => state === "done") ? "done" : "uploading";
}

// What holds a lane's checks back: a copy that is only being looked up on
// the backend doesn't (a check that finds it missing starts its upload, and
// the lane then waits for that); the send button still waits for the lookup.
export function laneUploadState(mediaIds: readonly string[], uploads: Readonly<Record<string, MediaUpload | undefined>>) {
  return uploadState(mediaIds, Object.fromEntries(mediaIds.map((id) => [id, uploads[id] === "checking" ? "done" : uploads[id]])));
}
