// The shapes the native session commands answer and their events carry.

export interface ExitInfo {
  code: number | null;
  success: boolean;
  byApp: boolean;
  at: number;
}

export type AgentStatus =
  | "idle"
  | "working"
  | "interrupted"
  | "no_provider"
  | "starting"
  | "running"
  | "waiting"
  | "shell"
  | "stopped"
  | "exited"
  | "crashed";

export interface AgentSummary {
  id: string;
  kind: string;
  name: string;
  status: AgentStatus;
  running: boolean;
  waiting: boolean;
  startedAt: number | null;
  exit: ExitInfo | null;
  cmd: string;
  mono: string;
  version: string | null;
  canResume: boolean;
  held: number;
  model?: unknown;
  // Its place among the summaries the app sent; newer ones win.
  rev?: number;
}

// A panel view as the shell writes it; the panel reads its own members.
export interface PanelView {
  id: string;
  kind: string;
  agentId?: string;
  answer?: unknown;
  [member: string]: unknown;
}

export interface SessionSnapshot {
  id: string;
  name: string;
  projectId: string;
  projectName: string;
  dir: string;
  origin: string;
  viewBase: string;
  createdAt: number;
  lastActiveAt: number;
  agents: AgentSummary[];
  views: PanelView[];
  saved: unknown[];
  resumable: string[];
  agentAuth: boolean;
}

export type SessionState = "open" | "quit" | "closed";

export interface SessionListEntry {
  id: string;
  name: string;
  state: SessionState;
  running: number;
  waiting: number;
  agents: string[];
  views: number;
  saved: number;
  createdAt?: number;
  lastActiveAt: number;
}

export interface SessionList {
  items: SessionListEntry[];
  dataDir: string;
}

export interface DetectedAgent {
  id: string;
  name: string;
  cmd: string;
  mono: string;
  found: boolean;
  path: string | null;
  version: string | null;
  install: string | null;
}

export interface Detection {
  clis: DetectedAgent[];
  shell: string;
}

export interface StartAgent {
  kind?: string;
  agentId?: string;
  resume?: boolean;
  prompt?: string;
  cols?: number;
  rows?: number;
}

// The terminal's size from byte `at` of the saved output on.
export interface ScreenSize {
  at: number;
  cols: number;
  rows: number;
}

export interface AttachAnswer {
  data: string;
  end: number;
  running: boolean;
  sizes?: ScreenSize[];
}

export interface SessionDetails {
  dir: string;
  size: number;
  views: number;
  scrollbacks: number;
  saved: number;
  running: number;
}
