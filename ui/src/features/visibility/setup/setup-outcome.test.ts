import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import type { AutomationRun } from "../../automations/records";
import { normalizeWebAddress } from "../../projects/records";
import { checkWebsite, setupNotice, type FirstRun } from "./setup-outcome";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const run = (outcome: AutomationRun["outcome"], reason?: string) => ({ outcome, reason: reason ? { code: "agent_missing", message: reason } : null, sessionId: "s" }) as unknown as AutomationRun;
const started: FirstRun = { asked: true, run: run("running") };
const refused: FirstRun = { asked: true, error: new Error("No agent.") };
const notAsked: FirstRun = { asked: false };

describe("setup outcome", () => {
  it.each([
    ["both started", true, started, started, "", "Visibility turned on · first audit and AI answers check started"],
    ["only the audit started", true, started, refused, "", "Visibility turned on. The first AI answers check didn’t start: No agent."],
    ["only the answers check started", true, refused, started, "", "Visibility turned on · first AI answers check started. The first audit didn’t start: No agent."],
    ["neither started", true, refused, refused, "", "Visibility turned on. The first audit and AI answers check didn’t start: No agent."],
    ["the audit alone started", false, started, notAsked, "", "Weekly audit turned on · first audit started"],
    ["the audit alone refused", false, refused, notAsked, "", "Weekly audit turned on. The first audit didn’t start: No agent."],
    ["nothing run now, with a slot", true, notAsked, notAsked, "Mon 09:00", "Visibility turned on · first audit Mon 09:00"],
    ["nothing run now, audit only, no slot", false, notAsked, notAsked, "", "Weekly audit turned on"],
  ] as const)("%s", (_, answersOn, audit, answers, when, text) => {
    expect(setupNotice(answersOn, audit, answers, when)).toBe(text);
  });

  it.each([
    ["", "Enter your website, such as example.com."],
    ["example", "Enter a web address such as example.com."],
    ["ftp://tea.example", "A web address starts with https://, not ftp:. Type the bare domain instead, such as example.com."],
    ["tea.example", "https://tea.example"],
    ["http://tea.example/shop", "http://tea.example/shop"],
  ])("checks the website %j", (typed, expected) => {
    const checked = checkWebsite(typed, normalizeWebAddress);
    expect("error" in checked ? checked.error : checked.value).toBe(expected);
  });
});
