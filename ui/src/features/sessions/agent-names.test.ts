import { describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../i18n/i18n";
import { agentKindTiles, shownAgentName } from "./agent-names";

describe("shownAgentName", () => {
  it.each([
    ["pellora", "pellora agent", "Pellora agent", "Agent Pellora"],
    ["pellora", "pellora agent 2", "Pellora agent 2", "Agent Pellora 2"],
    ["terminal", "Terminal 3", "Terminal 3", "Cửa sổ lệnh 3"],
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

describe("agentKindTiles", () => {
  const clis = [
    { id: "claude", mono: "CC", name: "Claude Code" },
    { id: "codex", mono: "CX", name: "Codex" },
  ];
  it.each([
    ["no agents", [], []],
    ["two of one kind and a third", ["claude", "claude", "codex"], [["claude", "CC", "Claude Code"], ["codex", "CX", "Codex"]]],
    ["the built-in agent and terminals", ["pellora", "terminal", "pellora", "terminal"], [["pellora", "PQ", "Pellora agent"], ["terminal", null, "Terminal"]]],
    ["a command line this computer doesn't know", ["amp", "claude"], [["amp", null, "Terminal"], ["claude", "CC", "Claude Code"]]],
  ])("%s: one tile per kind, in order", (_case, kinds, tiles) => {
    i18n.activate("en");
    expect(agentKindTiles(kinds, clis).map((tile) => [tile.kind, tile.mono, tile.name])).toEqual(tiles);
  });
});
