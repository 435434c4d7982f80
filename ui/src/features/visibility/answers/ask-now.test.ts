import { beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "@lingui/core";
import type { AskBounds, AssistantChoice } from "../../../api/visibility";
import type { Automation, AutomationRun } from "../../automations/records";
import { askNow, resumeAnswers, type AskNowServices } from "./ask-now";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const bounds = (more: Partial<AskBounds> = {}): AskBounds => ({ damaged: false, left: 5, nextAt: 1_000, nextAtIso: null, perDay: 20, perSession: 10, running: null, sessionWindowMs: 0, sessions: [], used: 0, windowMs: 0, ...more });
const claude: AssistantChoice = { id: "claude", name: "Claude", available: true, credential: "Anthropic key", auth: "key", mode: "web", defaultOn: true };
const automation = { id: "a1", sessionMode: "new", reuseSessionId: null, paused: false } as unknown as Automation;
const run = (more: Partial<AutomationRun>) => ({ id: "r1", outcome: "running", sessionId: "s9", ...more }) as AutomationRun;

function services(more: Partial<AskNowServices> = {}): AskNowServices {
  return {
    readBounds: async () => bounds(),
    readAssistants: async () => [claude],
    runNow: async () => run({}),
    runReason: () => "",
    openSession: vi.fn(),
    whenText: () => "Mon 09:30",
    ...more,
  };
}

const input = { automation, website: "https://acme.test", chosen: ["claude"], product: "Acme Tea" };

describe("asking now", () => {
  it.each<[string, Partial<AskNowServices>, Partial<typeof input>, string]>([
    ["a full day", { readBounds: async () => bounds({ left: 0 }) }, {}, "Asked 20 times in the last 24 hours, the most allowed. You can ask again at Mon 09:30."],
    ["no website", {}, { website: " " }, "Add Acme Tea’s website to the project first: answers are checked for it."],
    ["no usable assistant", { readAssistants: async () => [{ ...claude, credential: "" }] }, {}, "None of the assistants to ask can be asked on this computer. Fix them in AI providers, or choose others in Answers settings."],
    ["a start", {}, {}, "AI answers check started in a new session"],
    ["a start that failed with a reason", { runNow: async () => run({ outcome: "failed" }), runReason: () => "Claude Code isn’t installed" }, {}, "Claude Code isn’t installed"],
    ["a start that answered nothing", { runNow: async () => null }, {}, "The check couldn’t start."],
    ["a failure to read the limits", { readBounds: () => Promise.reject({ code: "io", message: "Disk unreadable." }) }, {}, "Disk unreadable."],
  ])("%s", async (_, more, given, said) => {
    const say = vi.fn();
    const started = vi.fn(async () => run({}));
    const all = services({ runNow: started, ...more });
    await askNow(all, { ...input, ...given }, say);
    expect(say.mock.calls[0]![0]).toBe(said);
    if (said === "AI answers check started in a new session") {
      say.mock.calls[0]![1].run();
      expect(all.openSession).toHaveBeenCalledWith("s9");
    }
    if (!more.runNow && said !== "AI answers check started in a new session") expect(started).not.toHaveBeenCalled();
  });

  it("says when a resumed check runs next", async () => {
    const say = vi.fn();
    await resumeAnswers(async () => automation, () => 5, () => "Mon 09:30", say);
    await resumeAnswers(async () => automation, () => null, () => "", say);
    expect(say.mock.calls.map((call) => call[0])).toEqual(["AI answers resumed · next check Mon 09:30", "AI answers resumed"]);
  });
});
