import { describe, expect, it } from "vitest";
import { applySessionEvent, withAgent } from "./snapshot";
import type { AgentSummary, SessionSnapshot } from "./types";

const agent = (id: string, status: AgentSummary["status"]) => ({ id, status }) as AgentSummary;
const snapshot = {
  id: "s1",
  agents: [agent("a1", "running")],
  views: [{ id: "v1", kind: "page", title: "old" }],
  saved: [],
} as unknown as SessionSnapshot;

describe("keeping a shown session current", () => {
  it.each([
    ["replaces a known agent", "session://agent", { sessionId: "s1", agent: agent("a1", "exited") }, ["a1:exited"], ["v1"]],
    ["adds a new agent", "session://agent", { sessionId: "s1", agent: agent("a2", "starting") }, ["a1:running", "a2:starting"], ["v1"]],
    ["drops a removed agent", "session://agent", { sessionId: "s1", removed: "a1" }, [], ["v1"]],
    ["adds a new view", "session://panel", { sessionId: "s1", view: { id: "v2", kind: "page" } }, ["a1:running"], ["v1", "v2"]],
    ["ignores another session", "session://agent", { sessionId: "s2", removed: "a1" }, ["a1:running"], ["v1"]],
  ])("%s", (_, event, payload, agents, views) => {
    const next = applySessionEvent(snapshot, event, payload);
    expect(next.agents.map((a) => `${a.id}:${a.status}`)).toEqual(agents);
    expect(next.views.map((v) => v.id)).toEqual(views);
  });

  it("replaces a view of the same id and the saved list when the event has one", () => {
    const next = applySessionEvent(snapshot, "session://panel", { sessionId: "s1", view: { id: "v1", kind: "page", title: "new" }, saved: [{ assetId: "x" }] });
    expect(next.views).toEqual([{ id: "v1", kind: "page", title: "new" }]);
    expect(next.saved).toEqual([{ assetId: "x" }]);
  });

  it("keeps the newer of a start's answer and the event that overtook it", () => {
    const at = (status: AgentSummary["status"], rev?: number) => ({ ...agent("a1", status), ...(rev === undefined ? {} : { rev }) });
    const running = withAgent(snapshot, at("running", 8));
    expect(withAgent(running, at("starting", 7)).agents[0]!.status).toBe("running");
    expect(withAgent(running, at("exited", 9)).agents[0]!.status).toBe("exited");
    expect(withAgent(running, at("stopped")).agents[0]!.status).toBe("stopped");
  });
});
