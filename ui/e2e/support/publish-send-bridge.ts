// A stand-in for the desktop bridge as the publishing screens use it: channel
// calls forwarded to the development backend with the tokens a handoff gave
// (as the shell adds them), the store files in memory, the project's
// sessions on this computer as given, and a log of the calls.
import type { Page } from "playwright-core";
import { callBackend } from "./backend";

export type Tokens = { connections: Record<string, unknown>; destinations: Record<string, unknown> };
export interface Bridge {
  tokens: Tokens;
  calls: { path: string; body: Record<string, unknown> }[];
}
declare global {
  interface Window {
    __publishBridge?: Bridge;
  }
}

export async function installBridge(page: Page, api: string, tokens: Tokens, sessions: unknown[] = []) {
  await page.evaluate(
    ({ base, held, listed }) => {
      const bridge: Bridge = { tokens: held, calls: [] };
      const files: Record<string, Record<string, unknown>> = {};
      window.__publishBridge = bridge;
      (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {
        async invoke(name: string, args: Record<string, unknown> = {}) {
          // The store files, in memory: the sign-in the browser already holds
          // stays the page's sign-in.
          if (name.startsWith("plugin:store|")) {
            const path = String(args.path);
            const file = (files[path] ??= path === "session.json" ? { session: JSON.parse(localStorage.getItem("session") ?? "null") } : {});
            switch (name.slice("plugin:store|".length)) {
              case "get":
                return { exists: String(args.key) in file, value: file[String(args.key)] };
              case "set":
                file[String(args.key)] = args.value;
                return null;
              case "delete":
                return delete file[String(args.key)];
              case "entries":
                return Object.entries(file);
              default:
                return null;
            }
          }
          if (name === "auth_session_set") return { stored: false };
          if (name === "sessions_list") return { items: listed, dataDir: "/sessions" };
          if (name !== "channels_call") throw { code: "internal", message: `no answer for ${name}` };
          const request = args.request as { path: string; body: Record<string, unknown>; bearer: string; needs?: { connections: string[]; destinations: string[] } };
          const credentials = {
            connections: Object.fromEntries((request.needs?.connections ?? []).map((id) => [id, bridge.tokens.connections[id]])),
            destinations: Object.fromEntries((request.needs?.destinations ?? []).map((id) => [id, { token: bridge.tokens.destinations[id] }])),
          };
          bridge.calls.push({ path: request.path, body: { ...request.body, credentials } });
          let response: Response;
          try {
            response = await fetch(base + request.path, {
              method: "POST",
              headers: { Authorization: `Bearer ${request.bearer}`, "Content-Type": "application/json" },
              body: JSON.stringify({ ...request.body, credentials }),
            });
          } catch {
            throw { code: "channels_unreachable", message: "Couldn’t reach Pellora. Check your connection and retry." };
          }
          const text = await response.text().catch(() => null);
          if (text === null) throw { code: "channels_unreachable", message: "Couldn’t reach Pellora. Check your connection and retry." };
          return { status: response.status, body: text ? JSON.parse(text) : null, stored: null };
        },
        listen() {
          return Object.assign(() => undefined, { ready: Promise.resolve() });
        },
      };
    },
    { base: api, held: tokens, listed: sessions },
  );
}

// A connected account linked to the project, and its tokens as this computer holds them.
export async function linkAccount(api: string, bearer: string, userId: string, projectId: string, provider: string, name: string, tokens: Tokens, account: Record<string, unknown> = {}) {
  const made = (await callBackend(api, "POST", "/__control/social/connections", { userId, provider, name, projects: [projectId], destinations: [{ name, remoteId: `r-${name}`, ...account }] }, "")).body;
  const handoff = (await callBackend(api, "POST", `/social/attempts/${made.attemptId}/handoff`, {}, bearer)).body;
  tokens.connections[handoff.connection.id] = handoff.connection.grant;
  for (const d of handoff.destinations) tokens.destinations[d.destinationId] = d.token;
  return made.destinationIds[0] as string;
}

