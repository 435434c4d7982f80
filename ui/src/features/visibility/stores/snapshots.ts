// The site-audit snapshots the audit agent saved on the person's account,
// as the backend lists them and in full.
export type ScoreKind = "seo" | "aeo";
export type Impact = "high" | "medium" | "low";

export interface SiteAuditListItem {
  id: string;
  kind?: string;
  auditedAt: string;
  createdAt?: string;
  siteUrl: string | null;
  sessionId: string | null;
  pageSet?: string | null;
  checklistVersion: number;
  seoScore: number | null;
  aeoScore: number | null;
  passed?: Partial<Record<ScoreKind, number>> | null;
  total?: Partial<Record<ScoreKind, number>> | null;
}

export interface AuditCheck {
  id: string;
  score: ScoreKind;
  result: "pass" | "fail";
  points: number;
  detail?: string;
}

export interface AuditFinding {
  key: string;
  kind: "check" | "offsite" | "opinion";
  checkId?: string | null;
  title: string;
  why?: string;
  change?: string;
  impact: Impact;
  reason?: string | null;
  detail?: { url?: string; seen?: string } | null;
}

export interface SiteAudit extends SiteAuditListItem {
  pages?: string[];
  checks: AuditCheck[];
  findings: AuditFinding[];
}

// The backend client of the signed-in person: a path under the API and the answer's body.
export type Fetcher = (path: string) => Promise<unknown>;

export const projectPath = (projectId: string) => `/projects/${encodeURIComponent(projectId)}/visibility`;

// How many of the newest snapshots of a kind the screens read.
export const LISTED_SNAPSHOTS = 26;

export const listSnapshots = async <T>(fetcher: Fetcher, projectId: string, kind: "site_audit" | "ai_answers"): Promise<T[]> => {
  const answer = (await fetcher(`${projectPath(projectId)}/snapshots?kind=${kind}&limit=${LISTED_SNAPSHOTS}`)) as { items?: unknown } | null;
  return Array.isArray(answer?.items) ? (answer.items as T[]) : [];
};

export const fetchSnapshot = <T>(fetcher: Fetcher, projectId: string, snapshotId: string) =>
  fetcher(`${projectPath(projectId)}/snapshots/${encodeURIComponent(snapshotId)}`) as Promise<T>;
