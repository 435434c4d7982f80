import { afterEach, expect, it } from "vitest";
import { cleanupAgentSignIns, signInAgents } from "../features/agents-auth/agent-sign-in";
import type { IpcBridge } from "../api/ipc";
import { installAutomationHooks } from "./automation";

const plainBridge: IpcBridge = { invoke: () => Promise.resolve(null), listen: () => () => undefined };

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

// One sequence: once defined, the hooks cannot be removed from the page.
it("offers the agents' sign-in hooks only when the bridge says the run is driven by WebDriver", () => {
  installAutomationHooks();
  window.__PELLORA_IPC__ = plainBridge;
  installAutomationHooks();
  window.__PELLORA_IPC__ = { ...plainBridge, automation: false } as unknown as IpcBridge;
  installAutomationHooks();
  expect("__pelloraAutomation" in window).toBe(false);

  window.__PELLORA_IPC__ = { ...plainBridge, automation: true };
  installAutomationHooks();
  expect(window.__pelloraAutomation).toEqual({ signInAgents, cleanupAgentSignIns });
  expect(Object.isFrozen(window.__pelloraAutomation)).toBe(true);
});
