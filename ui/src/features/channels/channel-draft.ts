// The one unfinished channel action a person may have: connecting (or
// re-authorising) a channel, or linking channels to a project.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export interface ChannelDraft {
  kind: "connect" | "link";
  key: string;
  attemptId: string | null;
  start: unknown;
  reconnect: { id: string; name?: string } | null;
  authorize: boolean;
  projectId: string | null;
  projectName: string | null;
  linkProject: boolean;
  selected: Record<string, unknown>;
  rebind: Record<string, unknown>;
  busy: boolean;
  error: string;
  // The sign-in page of the attempt, kept so that it can be opened again.
  authorizeUrl?: string | null;
  handoffFailed?: { connectionId: string | null; reason: "expired" | "store" | "other" } | null;
  // A link draft: the account and the project link being edited.
  destinationId?: string;
  link?: { projectId: string; name: string; archived: boolean; active: boolean; version: number } | null;
  active?: boolean;
}

export interface ConnectStart {
  project: { id: string; name: string; archived?: boolean } | null;
  reconnect: { id: string; name?: string } | null;
  authorize?: boolean;
  attemptId: string | null;
  start: unknown;
}

export function newConnectDraft({ project, reconnect, authorize, attemptId, start }: ConnectStart, key = crypto.randomUUID()): ChannelDraft {
  return {
    kind: "connect",
    key,
    attemptId,
    start,
    reconnect,
    authorize: Boolean(reconnect && authorize),
    projectId: project?.id ?? null,
    projectName: project?.name ?? null,
    linkProject: Boolean(project && !project.archived && !reconnect),
    selected: {},
    rebind: {},
    busy: false,
    error: "",
  };
}

// With a draft open nothing new starts: the open one is resumed, and unless
// it is the same connect attempt the person is told why.
export function beginOutcome(draft: ChannelDraft | null, attemptId: string | null): "start" | "resume" | "notice" {
  if (!draft) return "start";
  return draft.kind === "connect" && attemptId !== null && draft.attemptId === attemptId ? "resume" : "notice";
}

export const unfinishedDraftNotice = () => t`Resume or discard the unfinished Channels action first.`;

export function draftPanelTitle(draft: ChannelDraft): string {
  if (draft.kind === "link") return t`Project`;
  if (draft.reconnect && draft.authorize && draft.reconnect.name) return draft.reconnect.name;
  return t`Connect a channel`;
}

export const authorizePanelKey = (connectionId: string, destinationId?: string | null) => `authorize:${connectionId}:${destinationId ?? ""}`;
