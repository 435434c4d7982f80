// The platforms' counts of published posts as the backend answers them.
export const STAT_METRICS = {
  youtube: ["views", "likes", "comments"],
  tiktok: ["views", "likes", "comments", "shares"],
  facebook: ["views", "reactions", "comments", "shares"],
} as const satisfies Record<string, readonly string[]>;

export type StatPlatform = keyof typeof STAT_METRICS;
export const isStatPlatform = (provider: string): provider is StatPlatform => provider in STAT_METRICS;

export interface StatsIssue {
  code: string;
  at: string | null; // null for a lasting issue
  retryAt?: string | null;
}

export interface StatsItem {
  targetId: string;
  jobId: string;
  projectId: string;
  title: string;
  provider: string;
  destinationId: string;
  destinationName?: string | null;
  connectionId: string;
  publishedAt?: string | null;
  counts: Record<string, number | null>;
  updatedAt?: string | null;
  freshness: string;
  issue?: StatsIssue | null;
}

export interface RefreshResult {
  targetId: string;
  outcome: string;
  reason?: string | null;
  retryAt?: string | null;
}

export interface StatsPage {
  items: StatsItem[];
  nextCursor: string | null;
}
