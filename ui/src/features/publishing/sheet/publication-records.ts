// Publications as the backend answers them: one post to one platform, with
// one target per account and what happened to each.
export interface PublicationAttempt {
  n: number;
  startedAt: string;
  result: string;
  providerCode?: string | null;
  publishId?: string | null;
}

export interface PublicationTarget {
  id: string;
  version: number;
  provider: string;
  destinationId: string;
  destinationName?: string | null;
  connectionId?: string | null;
  state: string;
  reason?: string | null;
  detail?: string | null;
  publishId?: string | null;
  publicPostIds?: string[];
  dueAt?: string | null;
  nextAt?: string | null;
  settledAt?: string | null;
  settings?: unknown;
  consentAt?: string | null;
  consentBy?: string | null;
  consentSource?: string | null;
  session?: string | null;
  resolvedBy?: string | null;
  identityErased?: boolean;
  attempts?: PublicationAttempt[];
}

export interface Publication {
  id: string;
  version: number;
  projectId?: string;
  contentId?: string | null;
  title: string;
  format?: string | null;
  media?: { name: string; held?: boolean }[];
  mode?: string;
  dueAt?: string | null;
  timeZone?: string | null;
  createdAt?: string;
  revisionNumber?: number | null;
  summary: string;
  scheduling?: boolean;
  targets: PublicationTarget[];
}

// A publication as the sheet shows it; an answer without its id or its
// targets can't be read as one.
export const readPublication = (value: unknown): Publication | undefined => {
  const record = value as Partial<Publication> | null;
  return typeof record === "object" && record !== null && typeof record.id === "string" && Array.isArray(record.targets) ? (record as Publication) : undefined;
};

export const timeOf = (text: string | null | undefined): number | undefined => {
  if (!text) return undefined;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : undefined;
};
