// One scheduler tick and one run update with 100 automations and 5,000 runs
// of one account (50 per automation, the most kept): each writes the whole
// account through a temporary file and a rename, as the store plug-in does.
// Measured in Node, so the page's bridge round trip is not in the figures.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { bench, describe } from "vitest";
import { i18n } from "../../ui/src/i18n/i18n";
import type { Automation, AutomationRun } from "../../ui/src/features/automations/records";
import { AutomationScheduler } from "../../ui/src/features/automations/scheduler";
import { AutomationStore, type AutomationBacking } from "../../ui/src/features/automations/store";

i18n.activate("en");
const USER = "u1";
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-automations-bench-"));
const target = path.join(folder, "automations.json");

// The plug-in's file: every account under its key, written whole.
const backing: AutomationBacking = {
  read: async () => JSON.parse(fs.readFileSync(target, "utf8"))[USER],
  write: async (userId, value) => {
    fs.writeFileSync(`${target}.tmp`, JSON.stringify({ [userId]: value }));
    fs.renameSync(`${target}.tmp`, target);
  },
};

const now = Date.now();
const agent = { kind: "claude", name: "Claude Code", mono: "CC" };
const automations: Automation[] = Array.from({ length: 100 }, (_, i) => ({
  id: `a${i}`,
  projectId: "p1",
  project: { id: "p1", name: "Acme Tea", description: "Teas for people who like tea", audience: "", voice: "", website: "" },
  name: `Automation ${i}`,
  prompt: "Check what is trending in maker TikTok today and draft three hooks for the launch.".repeat(3),
  agent,
  schedule: { kind: "daily", hour: i % 24, minute: (i * 7) % 60 },
  sessionMode: "new",
  reuseSessionId: null,
  graceMinutes: 60,
  paused: false,
  lastSlotAt: now + 86_400_000,
  createdAt: now - 86_400_000,
  updatedAt: now - 86_400_000,
}));
const runs: AutomationRun[] = automations.flatMap((automation, i) =>
  Array.from({ length: 50 }, (_, k) => ({
    id: `r${i}-${k}`,
    automationId: automation.id,
    projectId: "p1",
    name: automation.name,
    prompt: automation.prompt,
    agent,
    trigger: "schedule" as const,
    scheduledFor: now - k * 86_400_000,
    late: false,
    createdAt: now - k * 86_400_000 - i,
    startedAt: now - k * 86_400_000,
    endedAt: k === 0 ? null : now - k * 86_400_000 + 600_000,
    outcome: k === 0 ? ("running" as const) : ("done" as const),
    reason: null,
    note: null,
    sessionId: `s${i}-${k}`,
    sessionName: `${automation.name} · 14 Dec, 09:00`,
    agentId: `g${i}-${k}`,
  })),
);
fs.writeFileSync(target, JSON.stringify({ [USER]: { v: 1, automations, runs, aliveAt: now } }));

const store = new AutomationStore(backing);
await store.load(USER);
const scheduler = new AutomationScheduler({
  userId: USER,
  store,
  commands: {} as never,
  agentChoices: async () => ({ choices: [] }),
  fetchProject: async () => null,
  signInAgents: async () => null,
  listen: () => () => undefined,
  subscribeTurns: async () => () => undefined,
  isPaused: () => false,
});
// Reconciled without sessions to ask: the running runs keep running, so
// every tick writes the account's `aliveAt`.
(scheduler as unknown as { reconciled: boolean }).reconciled = true;
console.log(`automations.json: ${(fs.statSync(target).size / 1024).toFixed(0)} KiB, ${store.snapshot(USER).automations.length} automations, ${store.snapshot(USER).runs.length} runs`);

let flip = 0;
describe("automations with 100 automations and 5,000 runs", () => {
  bench("one tick (decide all, write aliveAt)", async () => {
    await scheduler.tick();
  });
  bench("one run update", async () => {
    await store.updateRun(USER, "r7-0", { note: `note ${flip++}` });
  });
});
