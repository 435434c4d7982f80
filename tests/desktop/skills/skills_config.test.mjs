// End to end: a project's agent configuration exported from the real app
// through its skills card (the save dialog answered by the dialog script),
// then imported through the other project's card (the open dialog answered
// the same way), gives the same skills and instructions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "../support/world.mjs";
import { appears, pressPicked, pressWhenReady, settled, signIn, until } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";
const world = desktopWorld("skills-config");
const dataDir = world.env.PELLORA_DATA_DIR;
const script = path.join(world.root, "dialog-answers");
const archive = path.join(world.root, "out", "team.zip");
let backend, driver, session, token, from, to;

const write = (file, text) => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

// Every file below a folder, as relative path → text.
function filesOf(folder, prefix = "") {
  const out = {};
  for (const entry of fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) Object.assign(out, filesOf(path.join(folder, entry.name), relative + "/"));
    else out[relative] = fs.readFileSync(path.join(folder, entry.name), "utf8");
  }
  return out;
}

const api = (method, route, body) => backendApi(backend, method, route, token, body);

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  fs.mkdirSync(path.dirname(archive), { recursive: true });
  write(script, `${archive}\n${archive}\n`);
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  token = (await api("POST", "/auth/native/password", { email: EMAIL, password: PASSWORD })).accessToken;
  from = await api("POST", "/projects", { name: "Acme Tea" });
  to = await api("POST", "/projects", { name: "Bolt Coffee" });
  const root = path.join(dataDir, "projects", from.id);
  write(path.join(root, "AGENTS.md"), "Write in the brand's voice.\n");
  write(path.join(root, "skills", "launch-post", "SKILL.md"), "---\ndescription: Writes launch posts.\n---\nSteps.\n");
  write(path.join(root, "skills", "launch-post", "refs", "tone.md"), "Warm.\n");
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base, PELLORA_DIALOG_SCRIPT: script });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

// The nav's button whose text ends in `text`, clicked through the sheets'
// quiet time: a click then is dropped.
const inNav = async (text) =>
  assert.equal(await pressPicked(session, `[...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.trim().endsWith(args.text))`, { text }), true, `“${text}” in the nav`);
const sheet = (title) => `.stack-sheet-panel[aria-label="${title}"]`;

const press = (text, within) => pressWhenReady(session, text, { scope: within });

// The project's brand context with its skills sheet open.
async function openSkills(project) {
  await inNav(project);
  await inNav("Brand context");
  await press("Open", "[data-skills-card]");
  assert.equal(await appears(session, `${sheet("Skills and instructions")} [data-skill-group="project"]`), true);
}

async function closeSheets() {
  await settled(session);
  await until(session, `const all = document.querySelectorAll('.stack-sheet-panel button[aria-label="Close panel"]'); if (all.length === 0) return true; all[all.length - 1].click(); return null;`);
  await settled(session);
}

test("an exported project configuration imported into another project through their cards gives the same skills", async () => {
  await openSkills("Acme Tea");
  assert.equal(await appears(session, `${sheet("Skills and instructions")} [data-skill-row="launch-post"]`), true);
  await press("Export…", sheet("Skills and instructions"));
  await press("Export…", sheet("Export agent configuration"));
  assert.equal(await appears(session, "[data-export-done]", "Exported team.zip"), true);
  assert.ok(fs.statSync(archive).size > 0);
  await closeSheets();

  await openSkills("Bolt Coffee");
  await press("Import…", sheet("Skills and instructions"));
  assert.equal(await appears(session, '[data-import-item="skill"][data-change="new"]', "launch-post"), true);
  assert.equal(await appears(session, '[data-import-item="instructions"][data-change="new"]'), true);
  await press("Import", sheet("Import team.zip"));
  assert.equal(await appears(session, "[data-import-done]", "Into this project: 1 skill, instructions."), true);

  const skills = (project) => filesOf(path.join(dataDir, "projects", project.id, "skills"));
  assert.deepEqual(skills(to), skills(from));
  assert.equal(fs.readFileSync(path.join(dataDir, "projects", to.id, "AGENTS.md"), "utf8"), "Write in the brand's voice.\n");
  // The other project's card now sums its skills up: the imported one and
  // the two that come with the app.
  await closeSheets();
  assert.equal(await appears(session, "[data-skills-summary]", "3 skills on · instructions for this project"), true);
});
