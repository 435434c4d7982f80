import { describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../i18n/i18n";
import { shownAgentName } from "./agent-names";

describe("shownAgentName", () => {
  it.each([
    ["pellora", "pellora agent", "Pellora agent", "Agent Pellora"],
    ["pellora", "pellora agent 2", "Pellora agent 2", "Agent Pellora 2"],
    ["terminal", "Terminal 3", "Terminal 3", "Terminal 3"],
    ["pellora", "pellora agent two", "pellora agent two", "pellora agent two"],
    ["pellora", "My helper", "My helper", "My helper"],
    ["claude", "Claude Code 2", "Claude Code 2", "Claude Code 2"],
  ])("%s “%s” reads “%s”, in Vietnamese “%s”", async (kind, name, english, vietnamese) => {
    i18n.activate("en");
    expect(shownAgentName(kind, name)).toBe(english);
    await loadCatalog("vi");
    i18n.activate("vi");
    expect(shownAgentName(kind, name)).toBe(vietnamese);
    i18n.activate("en");
  });
});
