// Small helpers the session, chat and skills screens share with the frame.
import { t } from "@lingui/core/macro";
import "../i18n/i18n";

export { isDesktopApp } from "../api/ipc";

// The kind under which session commands and screens know the built-in agent.
export const BUILT_IN_AGENT_KIND = "pellora";

export function titleOrName(item: { title?: string | null; name: string }): string {
  return item.title ? item.title : item.name;
}

// The text to show for a failed native command: commands fail with
// {code, message}, plug-ins with a bare text.
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return t`Something went wrong on this computer. Try again.`;
}

export interface ProjectInfo {
  id: string;
  name: string;
  description: string;
  audience: string;
  voice: string;
  website: string;
}

// Only these fields of a project travel with the session commands.
export function projectInfo(record: ProjectInfo): ProjectInfo {
  return {
    id: record.id,
    name: record.name,
    description: record.description,
    audience: record.audience,
    voice: record.voice,
    website: record.website,
  };
}

let chain: Promise<unknown> = Promise.resolve();

// Runs session creation and opening one after another across the page: a
// task starts once every task queued before it has settled, failed or not.
export function runSerially<T>(task: () => Promise<T>): Promise<T> {
  const run = chain.then(task, task);
  chain = run.catch(() => undefined);
  return run;
}
