import { describe, expect, it } from "vitest";
import { ApiError } from "../../api/client";
import type { Automation } from "../automations/records";
import { answersPrompt, auditPrompt, setUpAnswers, setUpAudit, turnAnswersOff, type SetupServices } from "./setup-flows";

const agent = { kind: "claude", name: "Claude Code", mono: "CC" };
const project = { id: "p1", name: "Acme", website: "" };
const settings = { version: 0, questions: [{ id: "q1", text: "Best CRM?" }], competitors: [], names: ["Acme"] };

// Services that log each call and fail the ones named, as the real stores would.
function services(fail: Partial<Record<"saveWebsite" | "saveSettings" | "createAnswers" | "createAudit" | "answersSet" | "configSet" | "runNow" | "removeAutomation", unknown>> = {}, linked: Partial<Pick<SetupServices, "linked" | "linkedAnswers">> = {}) {
  const log: string[] = [];
  const step = async (name: keyof typeof fail, entry: string) => {
    log.push(entry);
    if (name in fail) throw fail[name];
  };
  const s: SetupServices = {
    linked: undefined,
    linkedAnswers: undefined,
    ...linked,
    saveWebsite: (website) => step("saveWebsite", `website ${website}`),
    saveSettings: async (body) => (await step("saveSettings", `settings v${body.version}`), { ...body, version: body.version + 1 }),
    createAutomation: async (draft) => {
      const audit = draft.name === "Visibility audit";
      await step(audit ? "createAudit" : "createAnswers", `create ${draft.name} ${draft.schedule.kind === "weekly" ? `${draft.schedule.day} ${draft.schedule.hour}:${draft.schedule.minute}` : ""} grace ${draft.graceMinutes} ${draft.sessionMode}`);
      return { id: audit ? "auto-audit" : "auto-answers", name: draft.name, prompt: draft.prompt } as Automation;
    },
    removeAutomation: (id) => step("removeAutomation", `remove ${id}`),
    answersSet: (projectId, id, assistants) => step("answersSet", `answersSet ${projectId} ${id} [${assistants.join(",")}]`),
    configSet: (projectId, id, folder) => step("configSet", `configSet ${projectId} ${id} ${folder}`),
    runNow: (id) => step("runNow", `run ${id}`),
  };
  return { s, log };
}

const answersSetup = { project, settings, assistants: ["claude", "gemini"], agent, name: "Visibility AI answers", prompt: answersPrompt("p1"), runNow: true };
const auditSetup = { project, website: "https://acme.com", siteFolder: "/home/ana/acme", agent, runNow: true, answers: { settings, assistants: ["claude"], runNow: true } };

describe("setting up AI answers", () => {
  it("saves the settings, makes the Monday 9:30 automation, links it and starts a run", async () => {
    const { s, log } = services();
    const result = await setUpAnswers(s, answersSetup);
    expect(result).toMatchObject({ ok: true, automation: { id: "auto-answers" }, settings: { version: 1 } });
    expect(log).toEqual(["settings v0", "create Visibility AI answers 1 9:30 grace 720 new", "answersSet p1 auto-answers [claude,gemini]", "run auto-answers"]);
  });

  it.each([
    ["an automation already linked", {}, { linkedAnswers: { id: "old" } as Automation }, "linked", false, []],
    ["a stale save", { saveSettings: new ApiError(409, {}) }, {}, "settings", true, ["settings v0"]],
    ["a failed create", { createAnswers: new Error("disk") }, {}, "automation", false, ["settings v0", "create Visibility AI answers 1 9:30 grace 720 new"]],
    [
      "a failed link, whose automation is removed even when removing fails",
      { answersSet: new Error("io"), removeAutomation: new Error("gone") },
      {},
      "config",
      false,
      ["settings v0", "create Visibility AI answers 1 9:30 grace 720 new", "answersSet p1 auto-answers [claude,gemini]", "remove auto-answers"],
    ],
  ])("stops at %s", async (_name, fail, linked, step, conflict, calls) => {
    const { s, log } = services(fail, linked);
    expect(await setUpAnswers(s, answersSetup)).toMatchObject({ ok: false, step, conflict });
    expect(log).toEqual(calls);
  });

  it("keeps a run that didn't start as its error, set up all the same", async () => {
    const refused = new Error("no agent");
    const { s } = services({ runNow: refused });
    expect(await setUpAnswers(s, answersSetup)).toMatchObject({ ok: true, runError: refused });
  });
});

describe("setting up the audit", () => {
  it("saves the missing website and settings, makes both automations, links them and starts both runs", async () => {
    const { s, log } = services();
    const result = await setUpAudit(s, auditSetup);
    expect(result).toMatchObject({ ok: true, audit: { id: "auto-audit", prompt: auditPrompt("p1") }, answers: { id: "auto-answers" }, runErrors: {} });
    expect(log).toEqual([
      "website https://acme.com",
      "settings v0",
      "create Visibility audit 1 9:0 grace 720 new",
      "create Visibility AI answers 1 9:30 grace 720 new",
      "answersSet p1 auto-answers [claude]",
      "configSet p1 auto-audit /home/ana/acme",
      "run auto-audit",
      "run auto-answers",
    ]);
  });

  it("rolls everything back when the site settings can't be saved", async () => {
    const { s, log } = services({ configSet: new Error("io") });
    expect(await setUpAudit(s, auditSetup)).toMatchObject({ ok: false, step: "config" });
    expect(log.slice(4)).toEqual(["answersSet p1 auto-answers [claude]", "configSet p1 auto-audit /home/ana/acme", "answersSet p1 null []", "remove auto-audit", "remove auto-answers"]);
  });

  it("removes both automations but unlinks nothing when linking the answers fails", async () => {
    const { s, log } = services({ answersSet: new Error("io") });
    expect(await setUpAudit(s, auditSetup)).toMatchObject({ ok: false, step: "config" });
    expect(log.slice(4)).toEqual(["answersSet p1 auto-answers [claude]", "remove auto-audit", "remove auto-answers"]);
  });

  it.each([
    ["an audit already linked", {}, { linked: { id: "old" } as Automation }, "linked", false, []],
    ["an answers check already linked", {}, { linkedAnswers: { id: "old" } as Automation }, "linked", false, []],
    ["a stale website save", { saveWebsite: new ApiError(409, {}) }, {}, "website", true, ["website https://acme.com"]],
    ["stale answers settings", { saveSettings: new ApiError(409, {}) }, {}, "settings", true, ["website https://acme.com", "settings v0"]],
    [
      "a failed answers automation, which takes the audit's with it",
      { createAnswers: new Error("disk") },
      {},
      "automation",
      false,
      ["website https://acme.com", "settings v0", "create Visibility audit 1 9:0 grace 720 new", "create Visibility AI answers 1 9:30 grace 720 new", "remove auto-audit"],
    ],
  ])("stops at %s", async (_name, fail, linked, step, conflict, calls) => {
    const { s, log } = services(fail, linked);
    expect(await setUpAudit(s, auditSetup)).toMatchObject({ ok: false, step, conflict });
    expect(log).toEqual(calls);
  });

  it("keeps the project's website and sets up the audit alone without answers", async () => {
    const { s, log } = services({ runNow: new Error("busy") });
    const result = await setUpAudit(s, { ...auditSetup, project: { ...project, website: "https://acme.com" }, siteFolder: null, answers: undefined });
    expect(result).toMatchObject({ ok: true, runErrors: { audit: new Error("busy") } });
    expect(result.ok && result.answers).toBeFalsy();
    expect(log).toEqual(["create Visibility audit 1 9:0 grace 720 new", "configSet p1 auto-audit null", "run auto-audit"]);
  });
});

describe("turning the answers off", () => {
  it("removes the automation and keeps the chosen assistants", async () => {
    const { s, log } = services();
    await turnAnswersOff(s, "p1", { id: "auto-answers" } as Automation, ["claude"]);
    await turnAnswersOff(s, "p1", undefined, ["claude"]);
    expect(log).toEqual(["remove auto-answers", "answersSet p1 null [claude]", "answersSet p1 null [claude]"]);
  });
});
