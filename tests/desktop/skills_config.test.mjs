// End to end: a project's agent configuration exported from the real app to a
// zip chosen in its save dialog (answered by the dialog script), then picked
// in its open dialog and applied to another project, gives the same skills.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "./webdriver.mjs";
import { desktopWorld, endDesktopRun } from "./world.mjs";
import { invoke } from "./page.mjs";

const binary = process.env.PELLORA_BIN;
const world = desktopWorld("skills-config");
const dataDir = world.env.PELLORA_DATA_DIR;
const script = path.join(world.root, "dialog-answers");
const archive = path.join(world.root, "out", "team.zip");
let driver, session;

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

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  fs.mkdirSync(path.dirname(archive), { recursive: true });
  write(script, `${archive}\n${archive}\n`);
  const from = path.join(dataDir, "projects", "p1");
  write(path.join(from, "AGENTS.md"), "Write in the brand's voice.\n");
  write(path.join(from, "skills", "launch-post", "SKILL.md"), "---\ndescription: Writes launch posts.\n---\nSteps.\n");
  write(path.join(from, "skills", "launch-post", "refs", "tone.md"), "Warm.\n");
  const env = { ...process.env, ...world.env, PELLORA_DIALOG_SCRIPT: script };
  driver = await startDriver(env);
  session = await Session.create(driver.base, binary);
});

after(() => endDesktopRun({ session, driver, world, binary }));

// A command's answer through the page's bridge.
const call = async (command, args) => (await invoke(session, command, args)).value;

test("an exported project configuration imported into another project gives the same skills", async () => {
  const exported = await call("skills_export", { projectId: "p1", scope: "project", fileName: "team.zip" });
  assert.equal(exported.path, archive);
  assert.equal(exported.skills, 1);
  assert.equal(exported.bytes, fs.statSync(archive).size);

  const picked = await call("skills_import_pick", {});
  assert.equal(picked.fileName, "team.zip");
  assert.match(picked.token, /^[0-9a-f]{24}$/);
  const review = await call("skills_import_review", { token: picked.token, projectId: "p2", scope: "project" });
  assert.deepEqual(review.items.map((item) => `${item.kind} ${item.change}`), ["instructions new", "skill new"]);
  const applied = await call("skills_import_apply", { token: picked.token, projectId: "p2", scope: "project" });
  assert.deepEqual(applied, { instructions: true, off: [], shared: null, skills: ["launch-post"] });

  const skills = (id) => filesOf(path.join(dataDir, "projects", id, "skills"));
  assert.deepEqual(skills("p2"), skills("p1"));
  assert.equal(fs.readFileSync(path.join(dataDir, "projects", "p2", "AGENTS.md"), "utf8"), "Write in the brand's voice.\n");
});
