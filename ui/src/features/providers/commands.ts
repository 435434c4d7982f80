// The providers commands of the desktop app, with their arguments exactly as
// the native side reads them (absent optional values go as null).
import { invoke } from "../../api/ipc";
import type { AgentChoices, CodexStatus, Failure, ProvidersState, RoleWord, TestAnswer } from "./types";

export const ProviderCommands = {
  list: () => invoke<ProvidersState>("providers_list"),
  detect: () => invoke<{ found: string[] }>("providers_detect"),
  test: (kind: string, key: string | null, baseUrl: string | null, apiStyle: string | null) =>
    invoke<TestAnswer>("providers_test", { kind, key, baseUrl, apiStyle }),
  discardDraft: (draft: string) => invoke<null>("providers_discard_draft", { draft }),
  add: (draft: string, name: string | null, roles: RoleWord[], models: string[] | null) =>
    invoke<ProvidersState>("providers_add", { draft, name, roles, models }),
  retest: (id: string) => invoke<{ ok: boolean; failure: Failure | null; list: ProvidersState }>("providers_retest", { id }),
  replace: (id: string, key: string) => invoke<{ ok: boolean; failure?: Failure | null; list: ProvidersState }>("providers_replace", { id, key }),
  remove: (id: string) => invoke<{ cleared: string[]; cancelled: number; list: ProvidersState }>("providers_remove", { id }),
  signOut: (id: string) => invoke<{ cleared: string[]; list: ProvidersState }>("providers_signout", { id }),
  setRole: (role: RoleWord, provider: string | null, model: string | null, shape: string | null) =>
    invoke<ProvidersState>("providers_set_role", { role, provider, model, shape }),
  codexStatus: () => invoke<CodexStatus>("providers_codex_status"),
  addCodex: (roles: RoleWord[]) => invoke<ProvidersState>("providers_add_codex", { roles }),
  openTerminal: () => invoke<null>("providers_open_terminal"),
  agentChoices: () => invoke<AgentChoices>("providers_agent_choices"),
  signInStart: (provider: string) => invoke<{ flow: string }>("providers_signin_start", { provider }),
  signInInput: (flow: string, prompt: string, value: string) => invoke<null>("providers_signin_input", { flow, prompt, value }),
  signInCancel: (flow: string) => invoke<null>("providers_signin_cancel", { flow }),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
};
