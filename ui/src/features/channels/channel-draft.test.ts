import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { authorizePanelKey, beginOutcome, draftPanelTitle, newConnectDraft } from "./channel-draft";

beforeAll(() => i18n.activate("en"));

const project = { id: "p1", name: "Bakery" };
const connect = newConnectDraft({ project, reconnect: null, attemptId: "a1", start: null }, "draft-key-0-0-1");
const link = { ...connect, kind: "link" as const, attemptId: null };

describe("starting a channel action", () => {
  it.each([
    ["nothing open", null, "a1", "start"],
    ["the same connect attempt", connect, "a1", "resume"],
    ["another connect attempt", connect, "a2", "notice"],
    ["a link draft open", link, "a1", "notice"],
    ["a connect draft without attempt", { ...connect, attemptId: null }, null, "notice"],
  ] as const)("%s", (_, draft, attempt, outcome) => expect(beginOutcome(draft, attempt)).toBe(outcome));

  it("links a new connection only to a current project that is not archived", () => {
    expect(connect.linkProject).toBe(true);
    expect(newConnectDraft({ project: { ...project, archived: true }, reconnect: null, attemptId: null, start: null }).linkProject).toBe(false);
    expect(newConnectDraft({ project, reconnect: { id: "c1" }, attemptId: null, start: null }).linkProject).toBe(false);
    expect(newConnectDraft({ project: null, reconnect: null, authorize: true, attemptId: null, start: null }).authorize).toBe(false);
  });

  it.each([
    ["a link draft", link, "Project"],
    ["an authorising reconnect", newConnectDraft({ project, reconnect: { id: "c1", name: "Bakery Page" }, authorize: true, attemptId: null, start: null }), "Bakery Page"],
    ["a plain reconnect", newConnectDraft({ project, reconnect: { id: "c1", name: "Bakery Page" }, attemptId: null, start: null }), "Connect a channel"],
    ["a new connection", connect, "Connect a channel"],
  ])("panel title of %s", (_, draft, title) => expect(draftPanelTitle(draft)).toBe(title));

  it("keys the authorise panel by connection and destination", () => {
    expect([authorizePanelKey("c1", "d1"), authorizePanelKey("c1")]).toEqual(["authorize:c1:d1", "authorize:c1:"]);
  });
});
