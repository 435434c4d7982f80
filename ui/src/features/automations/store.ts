// The automations and runs of every account this interface has seen, kept in
// memory and written whole per account after each change. Changes show at
// once; their writes wait one behind another, so the file always holds the
// state after some prefix of the changes.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { v7 as uuidv7 } from "uuid";
import { isDesktopApp } from "../../api/ipc";
import { openStore, type StoreFile } from "../../api/store";
import { newAutomation, patched, paused, resumed, type AutomationPatch, type NewAutomation } from "./changes";
import { fileOf, readRecords, withRun, type Automation, type AutomationRecords, type AutomationRun } from "./records";

export type StoreStatus = "loading" | "ready" | "error";
export type AutomationState = AutomationRecords & { status: StoreStatus };

/** Where an account's file lives: the store plug-in on the desktop, local storage elsewhere. */
export interface AutomationBacking {
  read(userId: string): Promise<unknown>;
  write(userId: string, file: unknown): Promise<void>;
}

export const AUTOMATIONS_FILE = "automations.json";
export const BROWSER_KEY_PREFIX = "pellora.automations.";

const EMPTY: AutomationState = Object.freeze({ status: "loading", automations: [], runs: [], aliveAt: null }) as AutomationState;

export const notLoadedText = () => t`Automations are not loaded for this account yet.`;
export const goneText = () => t`This automation is no longer on this computer.`;

export class AutomationStore {
  private readonly states = new Map<string, AutomationState>();
  private readonly reads = new Map<string, Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private writes: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly backing: AutomationBacking,
    private readonly clock: () => number = Date.now,
    private readonly newId: () => string = uuidv7,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  snapshot(userId: string): AutomationState {
    return this.states.get(userId) ?? EMPTY;
  }

  load(userId: string, force = false): Promise<void> {
    const held = this.reads.get(userId);
    if (held) return held;
    const current = this.snapshot(userId);
    if (current.status === "ready" && !force) return Promise.resolve();
    if (current.status !== "ready") this.set(userId, { ...EMPTY });
    const read = this.backing.read(userId).then(
      (value) => this.set(userId, { status: "ready", ...readRecords(value) }),
      () => this.set(userId, { ...EMPTY, status: "error" }),
    );
    const done = read.finally(() => this.reads.delete(userId));
    this.reads.set(userId, done);
    return done;
  }

  /** The last write queued, settled either way. */
  flush(): Promise<void> {
    return this.writes.then(
      () => undefined,
      () => undefined,
    );
  }

  async create(userId: string, input: NewAutomation): Promise<Automation> {
    const state = this.ready(userId);
    const made = newAutomation(this.newId(), input, this.clock());
    await this.change(userId, { ...state, automations: [...state.automations, made] });
    return made;
  }

  update(userId: string, id: string, patch: AutomationPatch): Promise<Automation> {
    return this.replace(userId, id, (automation, now) => patched(automation, patch, now));
  }

  pause(userId: string, id: string): Promise<Automation> {
    return this.replace(userId, id, paused);
  }

  resume(userId: string, id: string): Promise<Automation> {
    return this.replace(userId, id, resumed);
  }

  // Active runs are left to end on their own: their sessions are the person's.
  async remove(userId: string, id: string): Promise<void> {
    const state = this.ready(userId);
    if (!state.automations.some((automation) => automation.id === id)) return;
    await this.change(userId, {
      ...state,
      automations: state.automations.filter((automation) => automation.id !== id),
      runs: state.runs.filter((run) => run.automationId !== id),
    });
  }

  async appendRun(userId: string, run: AutomationRun): Promise<void> {
    const state = this.ready(userId);
    await this.change(userId, { ...state, runs: withRun(state.runs, run) });
  }

  async updateRun(userId: string, runId: string, patch: Partial<AutomationRun>): Promise<void> {
    const state = this.ready(userId);
    if (!state.runs.some((run) => run.id === runId)) return;
    await this.change(userId, { ...state, runs: state.runs.map((run) => (run.id === runId ? { ...run, ...patch } : run)) });
  }

  async setAlive(userId: string, at: number): Promise<void> {
    const state = this.ready(userId);
    await this.change(userId, { ...state, aliveAt: at });
  }

  /**
   * A slot's dispatch: its automation's new `lastSlotAt` and `paused` and its
   * run record reach the file in one write, so a start that follows can never
   * be repeated after a crash. When that write fails both are taken back in
   * memory (leaving any other change alone) and the failure is thrown.
   */
  async claimSlot(userId: string, id: string, slot: { lastSlotAt: number; paused: boolean }, run: AutomationRun): Promise<void> {
    const state = this.ready(userId);
    const before = state.automations.find((automation) => automation.id === id);
    if (!before) throw new Error(goneText());
    const claimed = { ...before, ...slot };
    try {
      await this.change(userId, {
        ...state,
        automations: state.automations.map((automation) => (automation.id === id ? claimed : automation)),
        runs: withRun(state.runs, run),
      });
    } catch (failure) {
      const now = this.snapshot(userId);
      this.set(userId, {
        ...now,
        automations: now.automations.map((automation) =>
          automation.id === id ? { ...automation, lastSlotAt: before.lastSlotAt, paused: before.paused } : automation,
        ),
        runs: now.runs.filter((held) => held.id !== run.id),
      });
      throw failure;
    }
  }

  private ready(userId: string): AutomationState {
    const state = this.snapshot(userId);
    if (state.status !== "ready") throw new Error(notLoadedText());
    return state;
  }

  private async replace(userId: string, id: string, change: (automation: Automation, now: number) => Automation): Promise<Automation> {
    const state = this.ready(userId);
    const old = state.automations.find((automation) => automation.id === id);
    if (!old) throw new Error(goneText());
    const next = change(old, this.clock());
    await this.change(userId, { ...state, automations: state.automations.map((automation) => (automation.id === id ? next : automation)) });
    return next;
  }

  private set(userId: string, state: AutomationState): void {
    this.states.set(userId, state);
    for (const listener of [...this.listeners]) listener();
  }

  // The state changes now; the promise settles with its own write, which
  // writes whatever the account holds by then.
  private change(userId: string, state: AutomationState): Promise<void> {
    this.set(userId, state);
    const write = this.writes.then(
      () => this.backing.write(userId, fileOf(this.snapshot(userId))),
      () => this.backing.write(userId, fileOf(this.snapshot(userId))),
    );
    this.writes = write;
    return write;
  }
}

function desktopBacking(): AutomationBacking {
  let file: Promise<StoreFile> | undefined;
  const opened = () => {
    file ??= openStore(AUTOMATIONS_FILE).catch((failure: unknown) => {
      file = undefined;
      throw failure;
    });
    return file;
  };
  return {
    read: async (userId) => (await opened()).get(userId),
    async write(userId, value) {
      const store = await opened();
      await store.set(userId, value);
      await store.save();
    },
  };
}

const browserBacking: AutomationBacking = {
  read: async (userId) => JSON.parse(localStorage.getItem(BROWSER_KEY_PREFIX + userId) ?? "null") as unknown,
  write: async (userId, value) => localStorage.setItem(BROWSER_KEY_PREFIX + userId, JSON.stringify(value)),
};

// Chosen at first use, when the bridge is known to be there or not.
const pick: AutomationBacking = {
  read: (userId) => (isDesktopApp() ? desktop() : browserBacking).read(userId),
  write: (userId, value) => (isDesktopApp() ? desktop() : browserBacking).write(userId, value),
};
let desktopOne: AutomationBacking | undefined;
const desktop = () => (desktopOne ??= desktopBacking());

export const automationStore = new AutomationStore(pick);
