// Reading an images view's job: how far it got and what the person may do.
export interface JobItem {
  state: string;
  file: string | null;
  url?: string | null;
  savedAssetId: string | null;
}

export interface JobFailure {
  kind: string;
  message: string;
  resetAt?: number | null;
}

export interface ImageJob {
  state: string;
  items: JobItem[];
  prompt: string;
  shape: string;
  providerName: string;
  model: string;
  failure: JobFailure | null;
  startedAt: number;
  endedAt: number | null;
}

export interface JobCounts {
  made: number;
  total: number;
  missing: number;
  saved: number;
}

export function jobCounts(job: ImageJob): JobCounts {
  const made = job.items.filter((item) => item.state === "done").length;
  return {
    made,
    total: job.items.length,
    missing: job.items.length - made,
    saved: job.items.filter((item) => item.savedAssetId).length,
  };
}

// A retry helps only when images are missing and the failure is not one a
// retry cannot mend (a declined prompt, no provider at all).
export function canRetry(job: ImageJob): boolean {
  if (job.state === "running") return false;
  const kind = job.failure?.kind;
  return jobCounts(job).missing > 0 && kind !== "declined" && kind !== "no_provider";
}

export function aspectClass(shape: string): string {
  if (shape === "9:16") return "aspect-[9/16]";
  if (shape === "16:9") return "aspect-video col-span-2";
  return "aspect-square";
}
