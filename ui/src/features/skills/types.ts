// What the skill commands answer, as the screens read it.

export type Origin = "project" | "personal" | "builtin";
export type Scope = "project" | "personal";

// Who and which project the sheets work for.
export interface SkillsPlace {
  userId: string;
  projectId: string;
  projectName: string;
}

export interface SkillEntry {
  name: string;
  origin: Origin;
  description: string;
  off: boolean;
  hidden: boolean;
  manual: boolean;
  argumentHint: string | null;
  replaces: Origin | null;
  dir: string;
}

export interface SkippedEntry {
  name: string;
  origin: Origin;
  why: string;
  dir: string;
}

export interface ScopeInstructions {
  scope: Scope;
  path: string;
  text: string;
  chars: number;
  cap: number;
}

export interface Refusal {
  path: string;
  kind: string;
  why: string;
}

export interface Taint {
  sources?: { detail?: unknown }[] | null;
}

export interface ProposalEntry {
  sessionId: string;
  viewId: string;
  name: string;
  agentName: string;
  cli: boolean;
  sessionName: string;
  proposedAt: number;
  taint: Taint | null;
  files?: number;
  bytes?: number;
  replaces?: Origin | null;
  description?: string;
  state?: string;
}

export interface SharedSummary {
  path: string;
  exists: boolean;
  files: number;
  bytes: number;
  top: { name: string; folder: boolean; files: number; bytes: number }[];
  leftOut: number;
  unreadable: boolean;
  truncated: boolean;
}

export interface SkillsConfig {
  projectId: string;
  personalDir: string;
  projectDir: string;
  skills: SkillEntry[];
  skipped: SkippedEntry[];
  off: string[];
  instructions: ScopeInstructions[];
  proposals: ProposalEntry[];
  complete: boolean;
  configError: string | null;
  shared: SharedSummary | null;
}

export interface SkillFiles {
  name: string;
  origin: Origin;
  dir: string;
  skillMd: string;
  files: { path: string; bytes: number }[];
  bytes: number;
}

export type FileChangeKind = "added" | "changed" | "same" | "removed";
export interface FileChange {
  path: string;
  change: FileChangeKind;
  bytes: number;
}

export interface ProposalReview {
  name: string;
  sessionId: string;
  sessionName: string;
  viewId: string;
  scope: Scope;
  agentName: string | null;
  proposedAt: number | null;
  taint: Taint | null;
  cli: boolean | null;
  state: string | null;
  installedAt: number | null;
  installedScope: Scope | null;
  refusals?: Refusal[];
  description?: string;
  argumentHint?: string | null;
  manual?: boolean;
  skillMd?: string;
  oldSkillMd?: string | null;
  files?: FileChange[];
  bytes?: number;
  change?: "new" | "same" | "changed";
  replaces?: Origin | null;
  shadowedBy?: "project" | null;
  digest?: string;
  target?: string;
}

export interface ExportPreview {
  bytes: number;
  empty: boolean;
  files: number;
  instructions: number | null;
  leftOut: { name: string; why: string }[];
  off: string[];
  scope: Scope;
  shared: { bytes: number; files: number; leftOut: Refusal[]; unfit: string | null } | null;
  skills: string[];
}

export interface ExportAnswer {
  bytes: number;
  path: string;
  sharedFiles: number;
  skills: number;
}

export type PickAnswer = { fileName: string; token: string } | { fileName: string; refusals: Refusal[] };

export type ImportItem =
  | { kind: "instructions"; change: "new" | "same" | "replaces"; chars: number; oldChars: number; text: string }
  | {
      kind: "skill";
      name: string;
      description: string;
      argumentHint: string | null;
      change: "new" | "changed" | "same";
      differ: number;
      files: FileChange[];
      bytes: number;
      skillMd: string;
      oldSkillMd: string | null;
    }
  | { kind: "off"; change: "adds" | "same" | "ignored"; names: string[]; adds: string[] }
  | {
      kind: "shared";
      change: "new" | "adds" | "replaces" | "same" | "ignored" | "refused";
      files: number;
      bytes: number;
      why?: string;
      adds?: number;
      replaces?: string[];
      same?: number;
      list?: { path: string; bytes: number; change: "added" | "changed" }[];
    };

export interface ImportReview {
  bytes: number;
  entries: number;
  exportedAt: number | null;
  fileName: string;
  items: ImportItem[];
  kind: Scope | null;
  scope: Scope;
  token: string;
}

export interface ImportApplied {
  instructions: boolean;
  off: string[];
  shared: { added: number; replaced: number } | null;
  skills: string[];
}
