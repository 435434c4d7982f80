// The studio tab's state as its status answers and events leave it, and
// when it may be opened.
export type StudioState = "off" | "starting" | "running" | "failed" | "exited";

export interface StudioStatus {
  state: StudioState;
  url?: string;
  error?: string;
  code?: number | null;
  at?: number;
  installed?: boolean;
  project?: boolean;
}

// A status or event answer as the tab holds it: "closed" is off again, and
// an event (which carries no installed or project) keeps the last known ones.
export function nextStudio(held: StudioStatus, answer: unknown): StudioStatus {
  const body = (answer ?? {}) as Omit<StudioStatus, "state"> & { state?: string };
  const state = body.state === "closed" || body.state === undefined ? "off" : (body.state as StudioState);
  return {
    state,
    url: body.url,
    error: body.error,
    code: body.code,
    at: body.at,
    installed: body.installed ?? held.installed,
    project: body.project ?? held.project,
  };
}

export const canOpenStudio = (studio: StudioStatus) => studio.state !== "off" || (studio.installed === true && studio.project === true);
