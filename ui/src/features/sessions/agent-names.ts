// The names the app gives new agents are stored as the app wrote them
// ("pellora agent", "Terminal", with a number from the second on); the
// interface shows them in its own words and language. Names the person or
// a catalogue gave are shown as they are.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import type { AgentSummary, DetectedAgent } from "./types";

const STORED_BASE: Record<string, string> = { [BUILT_IN_AGENT_KIND]: "pellora agent", terminal: "Terminal" };

export function shownAgentName(kind: string, name: string): string {
  const base = STORED_BASE[kind];
  if (base === undefined) return name;
  const rest = name.slice(base.length);
  if (!name.startsWith(base) || !(rest === "" || /^ [1-9]\d*$/.test(rest))) return name;
  return (kind === BUILT_IN_AGENT_KIND ? t`Pellora agent` : t`Terminal`) + rest;
}

export const withShownName = (agent: AgentSummary): AgentSummary => ({ ...agent, name: shownAgentName(agent.kind, agent.name) });

export interface KindTile {
  kind: string;
  mono: string | null;
  name: string;
}

// One tile per kind of agent in a session, in the order the kinds first
// appear: the built-in agent by its own monogram, a command line by its
// monogram and name from the detection, anything else as a terminal.
export function agentKindTiles(kinds: readonly string[], clis: readonly Pick<DetectedAgent, "id" | "mono" | "name">[]): KindTile[] {
  return [...new Set(kinds)].map((kind) => {
    if (kind === BUILT_IN_AGENT_KIND) return { kind, mono: "PQ", name: t`Pellora agent` };
    const row = clis.find((cli) => cli.id === kind);
    return row ? { kind, mono: row.mono, name: row.name } : { kind, mono: null, name: t`Terminal` };
  });
}
