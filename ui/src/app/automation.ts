// In a run driven by WebDriver (the native bridge says so, and the shell
// refuses automation otherwise) tests reach the agents' sign-in and its
// clean-up, which no screen calls yet. A normal start defines nothing.
import { bridge } from "../api/ipc";
import { cleanupAgentSignIns, signInAgents } from "../features/agents-auth/agent-sign-in";

export interface AutomationHooks {
  signInAgents: typeof signInAgents;
  cleanupAgentSignIns: typeof cleanupAgentSignIns;
}

declare global {
  interface Window {
    __pelloraAutomation?: AutomationHooks;
  }
}

export function installAutomationHooks(): void {
  if (bridge()?.automation !== true || window.__pelloraAutomation) return;
  Object.defineProperty(window, "__pelloraAutomation", {
    value: Object.freeze({ signInAgents, cleanupAgentSignIns }),
    writable: false,
    configurable: false,
  });
}
