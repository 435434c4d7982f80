import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import type { IpcBridge, IpcEvent } from "../../../api/ipc";
import type { AskBounds, VisibilityState } from "../../../api/visibility";
import { askBoundsOf, boundsReloadDelay, loadAskBounds, resetAskBoundsStore } from "./ask-bounds";
import { auditSnapshotsOf, loadAuditSnapshots, resetAuditSnapshotsStore } from "./audit-snapshots";
import { loadVisibilityState, resetVisibilityStateStore, subscribeVisibilityState, visibilityStateOf } from "./visibility-state";
import type { SiteAudit } from "./snapshots";

// A bridge whose answers the test releases one by one, in any order.
function slowBridge() {
  const calls: { name: string; args: unknown; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const handlers: { event: string; handler: (message: IpcEvent) => void }[] = [];
  const ipc: IpcBridge = {
    invoke: (name, args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
    listen: (event, handler) => {
      const entry = { event, handler };
      handlers.push(entry);
      return () => handlers.splice(handlers.indexOf(entry), 1);
    },
  };
  window.__PELLORA_IPC__ = ipc;
  const emit = (event: string, payload: unknown) => handlers.filter((h) => h.event === event).forEach((h) => h.handler({ event, payload }));
  return { calls, emit, named: (name: string) => calls.filter((c) => c.name === name) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const state = (pending: number): VisibilityState => ({ projectId: "p1", config: null, folder: null, folderError: null, pending, proposals: [], declined: [], dismissed: [] });

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));
afterEach(() => {
  delete window.__PELLORA_IPC__;
  resetVisibilityStateStore();
  resetAuditSnapshotsStore();
  resetAskBoundsStore();
});

describe("visibility state store", () => {
  it("turns three change events during a load into one follow-up load", async () => {
    const bridge = slowBridge();
    const stop = subscribeVisibilityState(() => {});
    void loadVisibilityState("p1");
    for (let i = 0; i < 3; i++) bridge.emit("visibility://changed", { projectId: "p1" });
    expect(bridge.named("visibility_state")).toHaveLength(1);
    bridge.named("visibility_state")[0]!.resolve(state(1));
    await flush();
    expect(bridge.named("visibility_state")).toHaveLength(2);
    bridge.named("visibility_state")[1]!.resolve(state(2));
    await flush();
    expect(bridge.named("visibility_state")).toHaveLength(2);
    expect(visibilityStateOf("p1").state?.pending).toBe(2);
    stop();
  });

  it("keeps the state it had when a later load fails, and ignores other projects' events", async () => {
    const bridge = slowBridge();
    const stop = subscribeVisibilityState(() => {});
    void loadVisibilityState("p1");
    bridge.named("visibility_state")[0]!.resolve(state(3));
    await flush();
    bridge.emit("visibility://changed", { projectId: "p2" });
    bridge.emit("visibility://changed", { projectId: "p1" });
    bridge.named("visibility_state")[1]!.reject({ code: "io", message: "Disk gone." });
    await flush();
    expect(bridge.named("visibility_state")).toHaveLength(2);
    expect(visibilityStateOf("p1")).toMatchObject({ status: "error", error: "Disk gone.", state: { pending: 3 } });
    stop();
  });

  it("reads browser outside the desktop app and calls nothing", async () => {
    await loadVisibilityState("p1");
    expect(visibilityStateOf("p1").status).toBe("browser");
  });
});

describe("ask bounds store", () => {
  const bounds = (left: number): AskBounds => ({ damaged: false, left, nextAt: null, nextAtIso: null, perDay: 5, perSession: 2, running: null, sessionWindowMs: 0, sessions: [], used: 5 - left, windowMs: 0 });

  it("keeps the newest request's answer when an older one arrives last", async () => {
    const bridge = slowBridge();
    void loadAskBounds("p1");
    void loadAskBounds("p1");
    const [older, newer] = bridge.named("visibility_ask_bounds");
    newer!.resolve(bounds(1));
    await flush();
    older!.resolve(bounds(4));
    await flush();
    expect(askBoundsOf("p1")?.left).toBe(1);
  });

  const now = 1_000_000;
  const session = (left: number, nextAt: number) => ({ left, nextAt, nextAtIso: "", sessionId: "s", used: 0 });
  it.each([
    ["nothing used up", { ...bounds(2), nextAt: now + 50_000 }, null],
    ["the project bound used up", { ...bounds(0), nextAt: now + 50_000 }, 51_000],
    ["a damaged record", { ...bounds(3), damaged: true, nextAt: now + 5_000 }, 6_000],
    ["a session bound used up, earlier", { ...bounds(0), nextAt: now + 50_000, sessions: [session(0, now + 10_000), session(1, now + 1)] }, 11_000],
    ["a time already passed", { ...bounds(0), nextAt: now - 90_000 }, 1_000],
    ["a time very far away", { ...bounds(0), nextAt: now + 9e12 }, 2_147_000_000],
  ] as const)("reloads after %s", (_, value, delay) => {
    expect(boundsReloadDelay(value as AskBounds, now)).toBe(delay);
  });
});

describe("audit snapshot store", () => {
  const audit = (id: string, day: number): SiteAudit => ({
    id,
    auditedAt: new Date(Date.UTC(2026, 0, day)).toISOString(),
    siteUrl: "https://example.com",
    sessionId: null,
    checklistVersion: 1,
    seoScore: 80,
    aeoScore: 60,
    checks: [{ id: "seo.title", score: "seo", result: "pass", points: 4 }],
    findings: [],
  });

  it("prunes declined fixes once per newest snapshot, and again after a failure", async () => {
    const bridge = slowBridge();
    const saved = [audit("b", 10), audit("a", 1)];
    const fetcher = async (path: string) => (path.includes("?") ? { items: saved } : saved.find((s) => path.endsWith(`/${s.id}`)));
    await loadAuditSnapshots("p1", fetcher);
    expect(auditSnapshotsOf("p1")).toMatchObject({ status: "ready", latest: { id: "b" }, previous: { id: "a" } });
    expect(bridge.named("visibility_prune_declined")).toHaveLength(1);
    expect(bridge.named("visibility_prune_declined")[0]!.args).toEqual({ projectId: "p1", passing: ["seo.title"] });
    await loadAuditSnapshots("p1", fetcher, true);
    expect(bridge.named("visibility_prune_declined")).toHaveLength(1);
    bridge.named("visibility_prune_declined")[0]!.reject({ code: "io", message: "No." });
    await flush();
    await loadAuditSnapshots("p1", fetcher, true);
    expect(bridge.named("visibility_prune_declined")).toHaveLength(2);
  });

  it("keeps the value it holds when a reload reads the same audits, and takes a changed list", async () => {
    slowBridge();
    let saved = [audit("b", 10), audit("a", 1)];
    // Each answer is a new object, as each response is parsed anew.
    const fetcher = async (path: string) => structuredClone(path.includes("?") ? { items: saved } : saved.find((s) => path.endsWith(`/${s.id}`)));
    await loadAuditSnapshots("p1", fetcher);
    const first = auditSnapshotsOf("p1");
    await loadAuditSnapshots("p1", fetcher, true);
    expect(auditSnapshotsOf("p1")).toBe(first);
    saved = [audit("c", 17), ...saved];
    await loadAuditSnapshots("p1", fetcher, true);
    expect(auditSnapshotsOf("p1")).toMatchObject({ status: "ready", latest: { id: "c" }, previous: { id: "b" } });
    expect(auditSnapshotsOf("p1").items.map((item) => item.id)).toEqual(["c", "b", "a"]);
  });

  it("reloads the list once when a proposal comes from an audit it doesn't have", async () => {
    const bridge = slowBridge();
    let listed = 0;
    const saved = [audit("0001", 10)];
    const fetcher = async (path: string) => {
      if (path.includes("?")) listed++;
      return path.includes("?") ? { items: saved } : saved[0];
    };
    await loadAuditSnapshots("p1", fetcher);
    const stop = subscribeVisibilityState(() => {});
    const withProposal = { ...state(1), proposals: [{ snapshotId: "0002" } as VisibilityState["proposals"][number]] };
    void loadVisibilityState("p1");
    bridge.named("visibility_state")[0]!.resolve(withProposal);
    await flush();
    await flush();
    expect(listed).toBe(2);
    bridge.emit("visibility://changed", { projectId: "p1" });
    bridge.named("visibility_state")[1]!.resolve(withProposal);
    await flush();
    await flush();
    expect(listed).toBe(2);
    stop();
  });
});
