// Small helpers the session, chat and skills screens share with the frame.
import { t } from "@lingui/core/macro";
import "../i18n/i18n";

import { ApiError, UnreadableAnswerError } from "../api/client";
import { unreadableLoadText, unreadableSaveText } from "../api/unreadable-text";
import { isNetworkFailure } from "../api/network";

export { isDesktopApp } from "../api/ipc";

// The kind under which session commands and screens know the built-in agent.
export const BUILT_IN_AGENT_KIND = "pellora";

export function titleOrName(item: { title?: string | null; name: string }): string {
  return item.title ? item.title : item.name;
}

// Whether the system says it has a network (a test page without one has no navigator).
export const online = () => typeof navigator === "undefined" || navigator.onLine !== false;

// The text to show for a failed native command: commands fail with
// {code, message}, plug-ins with a bare text. Screens that also call the
// backend hand its failures here too; their message is a code ("api_500",
// "unreadable_200"), so they get a sentence instead.
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof UnreadableAnswerError) return unreadableSaveText();
  if (error instanceof ApiError) {
    const body = error.body as { message?: unknown } | null;
    if (typeof body?.message === "string" && body.message.trim()) return body.message.trim();
    if (error.status === 401) return t`Your session ended. Sign in again to continue.`;
    return t`The server could not complete this request. Try again.`;
  }
  if (isNetworkFailure(error)) return online() ? t`Could not reach the server. Try again.` : t`You are offline. Reconnect and try again.`;
  if (isCodeFault(error)) return codeFaultText();
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return codeFaultText();
}

// The same for a read: an answer it can't read says the read failed, not a
// save; other failures get the screen's own texts.
export function loadErrorText(error: unknown): string;
export function loadErrorText<T extends string | null>(error: unknown, otherwise: (error: unknown) => T): string | T;
export function loadErrorText(error: unknown, otherwise: (error: unknown) => string | null = commandErrorText): string | null {
  return error instanceof UnreadableAnswerError ? unreadableLoadText() : otherwise(error);
}

// A fault of the interface's own code (the engine threw a type, range or
// reference error): its message is for developers, and no request failed.
export const isCodeFault = (error: unknown): boolean =>
  !isNetworkFailure(error) && (error instanceof TypeError || error instanceof RangeError || error instanceof ReferenceError || error instanceof SyntaxError);

export const codeFaultText = () => t`Something went wrong on this computer. Try again.`;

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
