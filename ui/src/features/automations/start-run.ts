// Starting one run: the agent is checked, the project refreshed, a session
// made or reopened, the agent started with the prompt. Every step that cannot
// go on answers a failed run; a start whose scheduler has gone cleans up
// after itself and answers a stopped one.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { BUILT_IN_AGENT_KIND, type ProjectInfo } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import type { AgentSummary, Detection, SessionSnapshot, StartAgent } from "../sessions/types";
import type { Automation, AutomationProject, RunReason } from "./records";
import { clockText } from "./texts";
import type { RunPatch } from "./transitions";

export interface StartContext {
  userId: string;
  now: () => number;
  detect: () => Promise<Detection>;
  agentChoices: () => Promise<{ choices?: unknown }>;
  /** The project's record, null when the backend no longer has it. */
  fetchProject: (projectId: string) => Promise<AutomationProject | null>;
  create: (userId: string, project: ProjectInfo, name: string) => Promise<SessionSnapshot>;
  open: (sessionId: string, userId: string, project: ProjectInfo) => Promise<SessionSnapshot>;
  start: (sessionId: string, req: StartAgent) => Promise<AgentSummary>;
  chatSend: (sessionId: string, agentId: string, op: Record<string, unknown>) => Promise<unknown>;
  discard: (sessionId: string, userId: string) => Promise<unknown>;
  close: (sessionId: string) => Promise<unknown>;
  /** Null, or the text of a failed sign-in of the session's agents. */
  signInAgents: (sessionId: string, userId: string) => Promise<string | null | undefined>;
  cancelled: () => boolean;
  watch: (sessionId: string, agentId: string) => void;
}

export type StartAnswer = { run: RunPatch; project?: AutomationProject; reuseSessionId?: string };
export type Trigger = { trigger: "schedule" | "manual"; slot: number | null };

const COLS = 100;
const ROWS = 30;

/** A failure's words: its message, the failure itself when it is text, else a general one. */
export function failureMessage(failure: unknown): string {
  const message = (failure as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message !== "") return message;
  if (typeof failure === "string" && failure !== "") return failure;
  return t`Something went wrong on this computer. Try again.`;
}

const failureCode = (failure: unknown) => (failure as { code?: unknown } | null)?.code;

/** The session of a run: the automation's name, with the slot's date and time in new mode. */
export function sessionName(automation: Pick<Automation, "name" | "sessionMode">, at: number): string {
  if (automation.sessionMode === "reuse") return automation.name;
  const date = new Intl.DateTimeFormat(formatLocale(), { day: "numeric", month: "short" }).format(at);
  return `${automation.name} · ${date}, ${clockText(at)}`;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** The project fields the session commands carry, from a stored project that may lack some. */
export function projectInfoOf(project: AutomationProject): ProjectInfo {
  return {
    id: project.id,
    name: project.name,
    description: text(project.description),
    audience: text(project.audience),
    voice: text(project.voice),
    website: text(project.website),
  };
}

export async function startAutomationRun(automation: Automation, { slot }: Trigger, context: StartContext): Promise<StartAnswer> {
  const builtIn = automation.agent.kind === BUILT_IN_AGENT_KIND;
  const failed = (reason: RunReason, extra: Omit<StartAnswer, "run"> = {}, run: RunPatch = {}): StartAnswer => ({
    ...extra,
    run: { ...run, outcome: "failed", reason: { ...reason, at: context.now() }, endedAt: context.now() },
  });

  try {
    if (builtIn) {
      const answer = await context.agentChoices();
      if (!Array.isArray(answer?.choices) || answer.choices.length === 0) return failed({ code: "no_provider" });
    } else {
      const detection = await context.detect();
      if (!detection.clis.some((row) => row.found && row.id === automation.agent.kind)) return failed({ code: "agent_missing" });
    }
  } catch (failure) {
    return failed({ code: "start_failed", error: failureMessage(failure) });
  }

  let project = automation.project;
  const refreshed: Omit<StartAnswer, "run"> = {};
  try {
    const fetched = await context.fetchProject(automation.projectId);
    if (fetched === null || fetched.archived === true) return failed({ code: "project_gone" });
    project = fetched;
    refreshed.project = fetched;
  } catch {
    // The backend can't be asked now; the project as last known will do.
  }

  const name = sessionName(automation, slot ?? context.now());
  const info = projectInfoOf(project);
  let session: SessionSnapshot;
  let created = false;
  try {
    if (automation.sessionMode === "reuse" && automation.reuseSessionId) {
      try {
        session = await context.open(automation.reuseSessionId, context.userId, info);
      } catch (failure) {
        if (failureCode(failure) !== "not_found") throw failure;
        session = await context.create(context.userId, info, name);
        created = true;
      }
    } else {
      session = await context.create(context.userId, info, name);
      created = true;
    }
  } catch (failure) {
    return failed({ code: "start_failed", error: failureMessage(failure) }, refreshed);
  }
  if (created && automation.sessionMode === "reuse") refreshed.reuseSessionId = session.id;

  const giveUp = async (): Promise<StartAnswer> => {
    await (created ? context.discard(session.id, context.userId) : context.close(session.id)).catch(() => undefined);
    const { reuseSessionId: _dropped, ...kept } = refreshed;
    return { ...(created ? kept : refreshed), run: { outcome: "stopped", reason: { code: "session_closed", at: context.now() }, endedAt: context.now() } };
  };
  if (context.cancelled()) return giveUp();

  let note: string | null = null;
  if (!session.agentAuth) note = (await context.signInAgents(session.id, context.userId).catch(failureMessage)) || null;

  let agent: AgentSummary;
  try {
    const req: StartAgent = builtIn ? { kind: BUILT_IN_AGENT_KIND, cols: COLS, rows: ROWS } : { kind: automation.agent.kind, prompt: automation.prompt, cols: COLS, rows: ROWS };
    agent = await context.start(session.id, req);
  } catch (failure) {
    const reason = { code: "start_failed", error: failureMessage(failure) };
    if (created) {
      await context.discard(session.id, context.userId).catch(() => undefined);
      const { reuseSessionId: _dropped, ...kept } = refreshed;
      return failed(reason, kept, { note });
    }
    return failed(reason, refreshed, { note, sessionId: session.id, sessionName: session.name });
  }
  if (context.cancelled()) return giveUp();

  const running: RunPatch = { outcome: "running", startedAt: context.now(), note, agentId: agent.id, sessionId: session.id, sessionName: session.name };
  if (builtIn) {
    context.watch(session.id, agent.id);
    try {
      await context.chatSend(session.id, agent.id, { op: "prompt", requestId: `u:${crypto.randomUUID()}`, text: automation.prompt });
    } catch (failure) {
      return failed({ code: "start_failed", error: failureMessage(failure) }, refreshed, running);
    }
  }
  return { ...refreshed, run: running };
}
