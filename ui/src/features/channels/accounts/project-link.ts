// A project's link to an account, read and started as the one channel draft.
import type { Update } from "../../../app/held-draft";
import type { ChannelDraft } from "../channel-draft";

export interface ProjectLink {
  projectId: string;
  name: string;
  active: boolean;
  archived: boolean;
  version: number;
}

type Request = <T>(path: string, options?: { method?: string; body?: string }) => Promise<T>;

export const linkPath = (projectId: string, destinationId: string) => `/projects/${encodeURIComponent(projectId)}/destinations/${encodeURIComponent(destinationId)}`;

// A link save answers the link as now stored: switched as asked.
export const savedLink = (active: boolean) => (value: unknown) =>
  typeof value === "object" && value !== null && (value as ProjectLink).active === active && typeof (value as ProjectLink).version === "number" ? value : undefined;

export const readLink = (request: Request, projectId: string, destinationId: string) => request<ProjectLink>(linkPath(projectId, destinationId));

// An archived project can lose an account but never gain one.
export const linkSwitchable = (link: Pick<ProjectLink, "archived" | "active">) => !link.archived || link.active;

export function startLinkDraft(setDraft: (next: Update<ChannelDraft | null>) => void, destinationId: string, link: ProjectLink) {
  setDraft({
    kind: "link",
    key: crypto.randomUUID(),
    attemptId: null,
    start: null,
    reconnect: null,
    authorize: false,
    projectId: link.projectId,
    projectName: link.name,
    linkProject: false,
    selected: {},
    rebind: {},
    busy: false,
    error: "",
    destinationId,
    link: { projectId: link.projectId, name: link.name, archived: link.archived, active: link.active, version: link.version },
    active: link.active,
  });
}
