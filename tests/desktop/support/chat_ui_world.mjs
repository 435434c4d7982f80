// A desktop world for the chat screens: the development backend with a
// person and a project, a provider set up for the built-in agent, and the
// agent played by the scripted pellora-agent (its catalogue comes from the
// real program). The first process plays `script`; later ones only say they
// are ready. Without a script the real agent runs against `endpoint`, a
// custom provider whose key lies in the private keyring. Signed in, on the
// workspace.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "./webdriver.mjs";
import { backendApi, desktopWorld, startBackend } from "./world.mjs";
import { signIn } from "./page.mjs";
import { run } from "./processes.mjs";

const PASSWORD = "correct horse battery";


// The built-in agent played by the scripted pellora-agent in `world`, with
// an OpenAI provider set up for it: the first process plays `script`, later
// ones only say they are ready. Answers the environment the app needs and
// `ops`, the commands the agent was sent, in order. The wrapper counts the
// starts with shell built-ins only: a program run for it (cat) added a fork
// and an exec to every start the chat bench times.
export function scriptedAgent(binary, world, script) {
  fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
  writeProviders(world, { id: "k1", kind: "openai", name: "My OpenAI", models: ["gpt-5"], addedAt: 1, status: "ok" });
  const agentDir = path.join(world.root, "agent");
  fs.mkdirSync(agentDir);
  fs.writeFileSync(path.join(agentDir, "script.1"), script);
  fs.writeFileSync(path.join(agentDir, "script"), "auto snapshot\nready\nsnapshot\n");
  const program = path.join(path.dirname(fs.realpathSync(binary)), "pellora-agent");
  const wrapper = path.join(agentDir, "wrapper");
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh
[ "$1" = catalog ] && exec '${program}' "$@"
d='${agentDir}'
n=0; [ -f "$d/count" ] && read n < "$d/count"; n=$((n + 1)); echo $n > "$d/count"
s="$d/script.$n"; [ -f "$s" ] || s="$d/script"
PELLORA_AGENT_SCRIPT="$s" PELLORA_AGENT_LOG="$d/log" exec '${program}' "$@"
`,
    { mode: 0o755 },
  );
  const ops = () => {
    const log = path.join(agentDir, "log");
    if (!fs.existsSync(log)) return [];
    return fs
      .readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((line) => line.op);
  };
  return { env: { PELLORA_AGENT_SIDECAR: wrapper }, ops };
}

function writeProviders(world, provider) {
  fs.writeFileSync(
    path.join(world.env.PELLORA_DATA_DIR, "providers.json"),
    JSON.stringify({ version: 1, providers: [provider], roles: { agent: { provider: provider.id } } }),
  );
}

export async function startChatWorld(binary, name, script, endpoint = null) {
  assert.ok(binary, "PELLORA_BIN must be set");
  const email = `${name}@example.test`;
  const backend = await startBackend(binary, ["--seed-user", `${email}:${PASSWORD}`]);
  const world = desktopWorld(name);
  const env = { ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base, HISTFILE: "" };
  let ops = () => [];
  if (endpoint) {
    fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
    writeProviders(world, { id: "c1", kind: "custom", name: "Local endpoint", baseUrl: endpoint, apiStyle: "chat", models: ["standin-chat"], addedAt: 1, status: "ok" });
    const stored = await run("secret-tool", ["store", "--label=Local endpoint", "service", "app.pellora.providers", "account", "c1"], { input: "sk-chat-ui-3b7d" });
    assert.equal(stored.status, 0, stored.stderr);
  } else {
    const scripted = scriptedAgent(binary, world, script);
    Object.assign(env, scripted.env);
    ops = scripted.ops;
  }
  const driver = await startDriver(env);
  const token = (await backendApi(backend, "POST", "/auth/native/password", null, { email, password: PASSWORD })).accessToken;
  await backendApi(backend, "POST", "/projects", token, { name: "Acme Tea" });
  const session = await Session.create(driver.base, binary);
  await signIn(session, email, PASSWORD);
  return { backend, world, driver, session, ops };
}

// From the workspace to a new session, which starts the built-in agent by
// itself in its first tab.
export async function openChat(session, until) {
  const press = async (text) =>
    assert.equal(
      await until(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === args[0] && !b.disabled && b.checkVisibility()); if (!b) return null; b.click(); return true;`, [text]),
      true,
      `the button “${text}”`,
    );
  await press("Acme Tea");
  await press("Studio");
  await press("New session");
  assert.ok(await until(`return document.querySelector("[data-chat]") ? true : null;`), "the chat tab");
}
