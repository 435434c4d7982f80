// End to end: a terminal agent of an open session proposes a skill with
// `pellora skill propose`; from the brand context's skills card the person
// reviews it and installs it for the project, and the open session gets its
// copy at once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { appears, invoke, pressWhenReady, signIn, until as untilIn, SHOWN_TERMINAL } from "../support/page.mjs";

const until = (body, args) => untilIn(session, body, args);

const binary = process.env.PELLORA_BIN;
const EMAIL = "lin@example.test";
const PASSWORD = "correct horse battery";
let backend;
let world;
let driver;
let session;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("skills-propose");
  // The person's shell: a real bash whose login PATH is the system's.
  const shell = path.join(world.root, "shell", "bash");
  fs.mkdirSync(path.dirname(shell));
  fs.writeFileSync(shell, `#!/bin/bash\nif [[ $1 == -ilc ]]; then PATH=/usr/bin:/bin; eval "$2"; else exec /bin/bash "$@"; fi\n`, { mode: 0o755 });
  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base, SHELL: shell, HISTFILE: "" });
  const token = (await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD })).accessToken;
  await api("POST", "/projects", token, { name: "Acme Tea" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);

// The enabled, visible button of that text inside `scope`, clicked once the
// sheets stand still and their quiet time is over.
const press = (text, scope = "body") => pressWhenReady(session, text, { scope, visible: true });

// Keys for the shown terminal, clicked first so that it holds the keyboard.
async function typeIntoTerminal(text) {
  const shown = await waitFor(
    () => session.execute(`return ${SHOWN_TERMINAL}?.querySelector(".xterm-screen") ?? null;`),
    "the terminal to show",
  );
  await session.command("POST", `/element/${Object.values(shown)[0]}/click`, {});
  const keys = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

test("a skill a terminal agent proposes, installed from the brand context's card, reaches the open session", { timeout: 300000 }, async () => {
  await press("Acme Tea");
  await press("Studio");
  await press("New session");
  assert.ok(await appears(session, "[data-session-name]", "New session · "));
  const sessionId = await session.execute(`return document.querySelector("[data-session-workspace]").dataset.sessionWorkspace;`);
  const folder = (await invoke(session, "session_get", { sessionId })).value.dir;
  const draft = path.join(folder, "work", "skills", "my-skill");
  fs.mkdirSync(draft, { recursive: true });
  fs.writeFileSync(path.join(draft, "SKILL.md"), "---\nname: my-skill\ndescription: Writes the weekly recap.\n---\n\nSteps.\n");

  await until(`const o = document.querySelector('[data-agent-option="terminal"]'); if (!o) return null; o.click(); return true;`);
  await until(`const b = document.querySelector("[data-start-agent]"); if (!b || b.disabled) return null; b.click(); return true;`);
  await waitFor(() => session.execute(`return !!document.querySelector('[data-agent-status="shell"]');`), "the shell", 300);
  await typeIntoTerminal(`cd '${folder}'; pellora skill propose my-skill\uE007`);
  assert.ok(await appears(session, '[data-skill-proposal="my-skill"][data-state="proposed"]', "proposes “my-skill”"));

  // The open session covers the sidebar; it comes back on request.
  await until(`const b = document.querySelector('button[aria-label="Show sidebar"]'); if (!b) return null; b.click(); return true;`);
  await until(`const b = [...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim().endsWith("Brand context")); if (!b) return null; b.click(); return true;`);
  assert.ok(await appears(session, "[data-skills-card]", "1 to review"));
  await press("Open", "[data-skills-card]");
  await press("Review…", '.stack-sheet-panel[aria-label="Skills and instructions"]');
  const review = '.stack-sheet-panel[aria-label="Review “my-skill”"]';
  assert.ok(await appears(session, `${review} [data-change="new"]`, "New skill"));
  await press("Install", review);
  assert.ok(await appears(session, `${review} [data-proposal-review][data-state="installed"]`, "Installed for this project"));

  const copy = path.join(folder, ".claude", "skills", "my-skill", "SKILL.md");
  await waitFor(() => fs.existsSync(copy), "the session's copy of the skill");
  assert.equal(fs.readFileSync(copy, "utf8"), fs.readFileSync(path.join(draft, "SKILL.md"), "utf8"));
});
