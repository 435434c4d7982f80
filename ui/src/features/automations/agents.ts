// Which agents can run an automation here: the built-in agent when an AI
// provider is set up, and the agent command lines found on this computer (in
// a browser, every one the app knows, since nothing is checked there).
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import type { DetectionState } from "../sessions/detection";
import type { AutomationAgent } from "./records";

export const BUILT_IN_AGENT: AutomationAgent = { kind: BUILT_IN_AGENT_KIND, name: "Pellora agent", mono: "PQ" };

export type CliRow = { id: string; name: string; cmd: string; mono: string; version: string | null };

export const CLI_CATALOGUE: CliRow[] = [
  ["claude", "Claude Code", "claude", "CC"],
  ["codex", "Codex", "codex", "CX"],
  ["gemini", "Gemini CLI", "gemini", "GM"],
  ["opencode", "OpenCode", "opencode", "OC"],
  ["pi", "pi", "pi", "PI"],
  ["omp", "oh-my-pi", "omp", "OM"],
  ["grok", "Grok", "grok", "GK"],
  ["cursor", "Cursor", "cursor-agent", "CU"],
  ["copilot", "Copilot", "copilot", "CP"],
  ["amp", "Amp", "amp", "AM"],
  ["droid", "Droid", "droid", "DR"],
].map(([id, name, cmd, mono]) => ({ id: id!, name: name!, cmd: cmd!, mono: mono!, version: null }));

export interface Availability {
  desktop: boolean;
  clis: CliRow[];
  missing: string[];
  provider: boolean;
  checked: boolean;
  none: boolean;
  available: (kind: string) => boolean;
}

/** `choices` is null while the provider choices are not known yet. */
export function availability(desktop: boolean, detection: DetectionState, choices: unknown[] | null): Availability {
  if (!desktop) return { desktop, clis: CLI_CATALOGUE, missing: [], provider: true, checked: false, none: false, available: () => true };
  const rows = detection.scanning ? detection.seen : (detection.result?.clis ?? []);
  const clis = rows.filter((row) => row.found).map(({ id, name, cmd, mono, version }) => ({ id, name, cmd, mono, version }));
  const missing = (detection.result?.clis ?? []).filter((row) => !row.found).map((row) => row.name);
  const provider = choices === null || choices.length > 0;
  const checked = detection.result !== null && !detection.scanning;
  const none = checked && choices !== null && clis.length === 0 && choices.length === 0;
  const available = (kind: string) => (kind === BUILT_IN_AGENT_KIND ? provider : !checked || clis.some((row) => row.id === kind));
  return { desktop, clis, missing, provider, checked, none, available };
}

export const agentOf = (row: CliRow): AutomationAgent => ({ kind: row.id, name: row.name, mono: row.mono });

/** A new automation's agent: the last used command line, the first found one, or the built-in agent. */
export function defaultAgent(agents: Availability, lastCli: string | null): AutomationAgent | null {
  const last = agents.clis.find((row) => row.id === lastCli);
  if (last) return agentOf(last);
  if (agents.desktop && agents.clis[0]) return agentOf(agents.clis[0]);
  return agents.provider ? BUILT_IN_AGENT : null;
}
