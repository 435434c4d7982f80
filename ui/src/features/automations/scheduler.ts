// The signed-in person's automations, run: every 30 seconds (and whenever the
// shell asks, such as on waking) each automation's latest slot is decided,
// due runs are started through the ordinary session commands and followed
// through the ordinary events until they end. After a restart the runs the
// application left behind are settled first.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { v7 as uuidv7 } from "uuid";
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import type { AgentSummary, Detection, PanelView, SessionSnapshot, StartAgent } from "../sessions/types";
import { isActiveRun, type Automation, type AutomationProject, type AutomationRun } from "./records";
import { decide, decisionPatch } from "./schedule";
import { startAutomationRun, type StartContext } from "./start-run";
import { goneText, type AutomationStore } from "./store";
import { transition, type RunEvent } from "./transitions";
import { closedEnd, freshTurn, readTurnPayload, type TurnProgress } from "./turn-ends";

export const TICK_MS = 30_000;
// An agent ended by the application: a moment later its session either still
// answers (the person stopped it) or is gone (the session was closed).
export const EXIT_SETTLE_MS = 500;

export interface SchedulerCommands {
  detect: (refresh?: boolean) => Promise<Detection>;
  create: StartContext["create"];
  open: StartContext["open"];
  get: (sessionId: string) => Promise<SessionSnapshot>;
  start: (sessionId: string, req: StartAgent) => Promise<AgentSummary>;
  chatSend: StartContext["chatSend"];
  discard: StartContext["discard"];
  close: StartContext["close"];
  stop: (sessionId: string, agentId: string) => Promise<unknown>;
}

export interface SchedulerDeps {
  userId: string;
  store: AutomationStore;
  commands: SchedulerCommands;
  agentChoices: StartContext["agentChoices"];
  fetchProject: (projectId: string) => Promise<AutomationProject | null>;
  signInAgents: StartContext["signInAgents"];
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  subscribeTurns: (sessionId: string, agentId: string, handler: (payload: unknown) => void) => Promise<() => void>;
  isPaused: () => boolean;
  clock?: () => number;
}

type AgentPayload = { sessionId?: unknown; agent?: AgentSummary; removed?: unknown };
type Watcher = { progress: TurnProgress; stop: (() => void) | null };

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const ignore = () => undefined;

export class AutomationScheduler {
  private readonly clock: () => number;
  private gone = false;
  private ticking = false;
  private reconciled = false;
  private firstTickDone = false;
  private skipped = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private stops: (() => void)[] = [];
  private readonly watchers = new Map<string, Watcher>();
  private readonly stoppedByYou = new Set<string>();
  private startsUnderWay = 0;
  private buffered: AgentPayload[] = [];
  private readonly reuseChains = new Map<string, Promise<unknown>>();
  private readonly skippedListeners = new Set<() => void>();

  constructor(private readonly deps: SchedulerDeps) {
    this.clock = deps.clock ?? Date.now;
  }

  /** Listens, settles what a previous run of the app left behind, then ticks. */
  async mount(): Promise<void> {
    const { listen } = this.deps;
    this.stops.push(
      listen("session://agent", (payload) => this.onAgent(payload as AgentPayload, true)),
      listen("session://panel", (payload) => this.onPanel(payload)),
      listen("session://session", (payload) => this.onSession(payload)),
    );
    await this.deps.store.load(this.deps.userId);
    if (this.gone) return;
    await this.reconcile();
    if (this.gone) return;
    this.reconciled = true;
    this.timer = setInterval(() => void this.tick(), TICK_MS);
    await this.tick();
  }

  unmount(): void {
    this.gone = true;
    clearInterval(this.timer);
    for (const stop of this.stops) stop();
    this.stops = [];
    for (const watcher of this.watchers.values()) watcher.stop?.();
    this.watchers.clear();
    this.skippedListeners.clear();
  }

  /** Runs skipped at the first tick after mounting, for the shell's notice. */
  skippedAtStart(): number {
    return this.skipped;
  }

  clearSkipped(): void {
    this.skipped = 0;
    this.announceSkipped();
  }

  onSkipped(listener: () => void): () => void {
    this.skippedListeners.add(listener);
    return () => this.skippedListeners.delete(listener);
  }

  private announceSkipped(): void {
    for (const listener of [...this.skippedListeners]) listener();
  }

  private get userId(): string {
    return this.deps.userId;
  }

  private state() {
    return this.deps.store.snapshot(this.userId);
  }

  async tick(): Promise<void> {
    const { store } = this.deps;
    if (this.gone || this.ticking || !this.reconciled || this.deps.isPaused() || this.state().status !== "ready") return;
    this.ticking = true;
    try {
      const now = this.clock();
      let skipped = 0;
      for (const automation of this.state().automations) {
        const decision = decide(automation, now);
        if (decision.kind === "none") continue;
        const run = this.newRun(automation, "schedule", decision.slot, decision.kind === "dispatch" && decision.late, now);
        if (decision.kind === "skip") {
          const record: AutomationRun = { ...run, outcome: "skipped", reason: { code: "missed", graceMinutes: automation.graceMinutes } };
          // Counted before its write: the record is shown at once either way.
          skipped++;
          await store.claimSlot(this.userId, automation.id, decisionPatch(automation, decision), record).catch(ignore);
          continue;
        }
        // The slot and its run are on disk before anything starts, so a crash
        // during the start can never run this slot again.
        try {
          await store.claimSlot(this.userId, automation.id, decisionPatch(automation, decision), run);
        } catch {
          continue;
        }
        if (this.gone) return;
        void this.follow(automation.id, run);
      }
      if (!this.firstTickDone) {
        this.firstTickDone = true;
        this.skipped = skipped;
        if (skipped > 0) this.announceSkipped();
      }
      if (this.state().runs.some(isActiveRun)) await store.setAlive(this.userId, now).catch(ignore);
    } finally {
      this.ticking = false;
    }
  }

  /** A manual run, started at once; the record as it stands after the start, or null when the scheduler went away. */
  async runNow(automationId: string): Promise<AutomationRun | null> {
    const automation = this.state().automations.find((held) => held.id === automationId);
    if (!automation) throw new Error(goneText());
    const run = this.newRun(automation, "manual", null, false, this.clock());
    await this.deps.store.appendRun(this.userId, run).catch(ignore);
    await this.follow(automation.id, run);
    if (this.gone) return null;
    return this.state().runs.find((held) => held.id === run.id) ?? null;
  }

  async stopRun(runId: string): Promise<void> {
    const run = this.findRun(runId);
    if (!run || !isActiveRun(run)) return;
    this.stoppedByYou.add(runId);
    if (run.sessionId && run.agentId) await this.deps.commands.stop(run.sessionId, run.agentId);
    const after = this.findRun(runId);
    if (after && isActiveRun(after) && !this.gone) {
      const now = this.clock();
      this.patchRun(runId, { outcome: "stopped", reason: { code: "stopped_by_you", at: now }, endedAt: now });
    }
  }

  private newRun(automation: Automation, trigger: AutomationRun["trigger"], slot: number | null, late: boolean, now: number): AutomationRun {
    return {
      id: uuidv7(),
      automationId: automation.id,
      projectId: automation.projectId,
      name: automation.name,
      prompt: automation.prompt,
      agent: automation.agent,
      trigger,
      scheduledFor: slot,
      late,
      createdAt: now,
      startedAt: null,
      endedAt: null,
      outcome: "running",
      reason: null,
      note: null,
      sessionId: null,
      sessionName: null,
      agentId: null,
    };
  }

  private findRun(runId: string): AutomationRun | undefined {
    return this.state().runs.find((run) => run.id === runId);
  }

  private patchRun(runId: string, patch: Partial<AutomationRun>): void {
    if (this.gone || this.state().status !== "ready") return;
    this.deps.store.updateRun(this.userId, runId, patch).catch(ignore);
  }

  private apply(run: AutomationRun, event: RunEvent, now: number): boolean {
    const patch = transition(run, event, now);
    if (!patch) return false;
    this.patchRun(run.id, patch);
    return true;
  }

  private activeRunsOf(sessionId: string, agentId?: string): AutomationRun[] {
    return this.state().runs.filter((run) => isActiveRun(run) && run.sessionId === sessionId && (agentId === undefined || run.agentId === agentId));
  }

  // Reuse-mode starts of one automation wait for each other, so that its one
  // session is created once.
  private async follow(automationId: string, run: AutomationRun): Promise<void> {
    this.startsUnderWay++;
    try {
      const automation = this.state().automations.find((held) => held.id === automationId);
      if (!automation) return;
      if (automation.sessionMode !== "reuse") return await this.startOne(automationId, run);
      const previous = this.reuseChains.get(automationId) ?? Promise.resolve();
      const mine = previous.then(() => this.startOne(automationId, run));
      this.reuseChains.set(automationId, mine.catch(ignore));
      await mine;
    } finally {
      this.startsUnderWay--;
      if (this.startsUnderWay === 0) this.buffered = [];
    }
  }

  private async startOne(automationId: string, run: AutomationRun): Promise<void> {
    const { commands, store } = this.deps;
    const automation = this.state().automations.find((held) => held.id === automationId);
    if (!automation || this.gone) return;
    const answer = await startAutomationRun(
      automation,
      { trigger: run.trigger, slot: run.scheduledFor },
      {
        userId: this.userId,
        now: this.clock,
        detect: () => commands.detect(false),
        agentChoices: this.deps.agentChoices,
        fetchProject: this.deps.fetchProject,
        create: commands.create,
        open: commands.open,
        start: commands.start,
        chatSend: commands.chatSend,
        discard: commands.discard,
        close: commands.close,
        signInAgents: this.deps.signInAgents,
        cancelled: () => this.gone,
        watch: (sessionId, agentId) => this.watch(sessionId, agentId),
      },
    );
    if (this.gone) return;
    this.patchRun(run.id, answer.run);
    const change: Partial<Automation> = {};
    if (answer.project) change.project = answer.project;
    if (answer.reuseSessionId) change.reuseSessionId = answer.reuseSessionId;
    if ((change.project || change.reuseSessionId) && this.state().automations.some((held) => held.id === automationId)) {
      await store.update(this.userId, automationId, change).catch(ignore);
    }
    const { sessionId, agentId } = answer.run;
    if (!sessionId || !agentId || this.gone) return;
    this.checkTurn(sessionId, agentId);
    if (this.findRun(run.id)?.outcome !== "running") return;
    for (const payload of this.buffered.filter((held) => held.sessionId === sessionId)) this.onAgent(payload, false);
    const fresh = await commands.get(sessionId).catch(() => null);
    const summary = fresh?.agents.find((agent) => agent.id === agentId);
    if (summary && !this.gone) this.onAgent({ sessionId, agent: summary }, false);
  }

  private onAgent(payload: AgentPayload, fresh: boolean): void {
    if (this.gone) return;
    if (fresh && this.startsUnderWay > 0) this.buffered.push(payload);
    const sessionId = typeof payload.sessionId === "string" ? payload.sessionId : null;
    if (!sessionId) return;
    const now = this.clock();
    for (const run of this.activeRunsOf(sessionId)) {
      if (payload.removed !== undefined && payload.removed === run.agentId) this.apply(run, { kind: "removed" }, now);
      const agent = payload.agent;
      if (!agent || agent.id !== run.agentId) continue;
      const byYou = this.stoppedByYou.has(run.id);
      if (agent.exit?.byApp && !agent.running && !byYou) void this.settleAppExit(run.id, sessionId, agent);
      else this.apply(run, { kind: "agent", agent, stoppedByYou: byYou, watched: this.watchers.has(`${sessionId}/${agent.id}`) }, now);
    }
  }

  private async settleAppExit(runId: string, sessionId: string, agent: AgentSummary): Promise<void> {
    await sleep(EXIT_SETTLE_MS);
    const alive = await this.deps.commands.get(sessionId).then(
      () => true,
      () => false,
    );
    const run = this.findRun(runId);
    if (!run || this.gone) return;
    this.apply(run, { kind: "agent", agent, stoppedByYou: alive || this.stoppedByYou.has(runId), watched: this.watchers.has(`${sessionId}/${agent.id}`) }, this.clock());
  }

  private onPanel(payload: unknown): void {
    const { sessionId, view } = (payload ?? {}) as { sessionId?: unknown; view?: PanelView };
    if (this.gone || typeof sessionId !== "string" || !view || view.kind !== "question" || typeof view.agentId !== "string") return;
    const waiting = view.answer === undefined || view.answer === null;
    for (const run of this.activeRunsOf(sessionId, view.agentId)) this.apply(run, { kind: "question", waiting }, this.clock());
  }

  private onSession(payload: unknown): void {
    const { sessionId, reason } = (payload ?? {}) as { sessionId?: unknown; reason?: unknown };
    if (this.gone || typeof sessionId !== "string" || reason === "created") return;
    for (const [key, watcher] of this.watchers) {
      if (!key.startsWith(`${sessionId}/`)) continue;
      watcher.stop?.();
      this.watchers.delete(key);
    }
    for (const run of this.activeRunsOf(sessionId)) this.apply(run, { kind: "session_gone" }, this.clock());
  }

  // One watcher per built-in agent; it goes once its turn closed a run.
  private watch(sessionId: string, agentId: string): void {
    const key = `${sessionId}/${agentId}`;
    if (this.gone || this.watchers.has(key)) return;
    const watcher: Watcher = { progress: freshTurn(), stop: null };
    this.watchers.set(key, watcher);
    void this.deps
      .subscribeTurns(sessionId, agentId, (payload) => {
        watcher.progress = readTurnPayload(watcher.progress, payload);
        this.checkTurn(sessionId, agentId);
      })
      .then((stop) => {
        if (this.watchers.get(key) === watcher) watcher.stop = stop;
        else stop();
      });
  }

  private checkTurn(sessionId: string, agentId: string): void {
    const key = `${sessionId}/${agentId}`;
    const watcher = this.watchers.get(key);
    if (!watcher?.progress.closed || this.gone) return;
    const now = this.clock();
    let closedAny = false;
    for (const run of this.activeRunsOf(sessionId, agentId)) {
      closedAny = this.apply(run, { kind: "turn_end", end: closedEnd(watcher.progress), stoppedByYou: this.stoppedByYou.has(run.id) }, now) || closedAny;
    }
    if (!closedAny) return;
    watcher.stop?.();
    this.watchers.delete(key);
  }

  // Runs still active from before this mount: their sessions are asked once
  // each; whatever cannot be found ended when the application went away.
  private async reconcile(): Promise<void> {
    const { aliveAt } = this.state();
    const sessions = new Map<string, Promise<SessionSnapshot | null>>();
    for (const run of this.state().runs.filter(isActiveRun)) {
      const quitAt = Math.max(aliveAt ?? 0, run.startedAt ?? run.createdAt);
      if (!run.sessionId || !run.agentId) {
        this.apply(run, { kind: "app_quit", at: quitAt }, this.clock());
        continue;
      }
      const sessionId = run.sessionId;
      if (!sessions.has(sessionId)) sessions.set(sessionId, this.deps.commands.get(sessionId).catch(() => null));
      const session = await sessions.get(sessionId);
      if (this.gone) return;
      const current = this.findRun(run.id);
      if (!current) continue;
      const agent = session?.agents.find((held) => held.id === run.agentId);
      if (!session) this.apply(current, { kind: "app_quit", at: quitAt }, this.clock());
      else if (agent) this.apply(current, { kind: "agent", agent, stoppedByYou: false, watched: false }, this.clock());
      else this.apply(current, { kind: "removed" }, this.clock());
    }
    for (const run of this.state().runs) {
      if (isActiveRun(run) && run.agent.kind === BUILT_IN_AGENT_KIND && run.sessionId && run.agentId) this.watch(run.sessionId, run.agentId);
    }
  }
}

// The one scheduler of the signed-in person, while the desktop app shows them.
let mounted: AutomationScheduler | null = null;

export function setMountedScheduler(scheduler: AutomationScheduler | null): void {
  mounted = scheduler;
}

export function mountedScheduler(): AutomationScheduler | null {
  return mounted;
}

export const desktopOnlyText = () => t`Runs only in the desktop app.`;

export function runNow(automationId: string): Promise<AutomationRun | null> {
  return mounted ? mounted.runNow(automationId) : Promise.reject(new Error(desktopOnlyText()));
}

export function stopRun(runId: string): Promise<void> {
  return mounted ? mounted.stopRun(runId) : Promise.reject(new Error(desktopOnlyText()));
}
