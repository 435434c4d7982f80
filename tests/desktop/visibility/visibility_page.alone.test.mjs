// End to end through the Visibility page of the real app, with the
// development backend, real git and a fake `claude` as the audit's agent:
// "Set up Visibility" with the site folder picked in the real folder dialog
// (typed keys) makes the weekly audit's automation and links it; an audit
// saved to the account and a shell agent's proposal from it wait on the page
// and in the sidebar; the change is reviewed, written and undone; on a git
// folder the committed fix's branch name reaches the X clipboard; removing
// the folder leaves the audit reporting only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend, waitFor } from "../support/world.mjs";
import { appears, clickButton, invoke, pressWhenReady, runInShell, settled, signIn, until } from "../support/page.mjs";
import { sha256 } from "../support/visibility_world.mjs";
import { dialogGone, focusDialog, xdotool } from "../support/x11.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "site@example.test";
const PASSWORD = "correct horse battery";
const here = path.dirname(new URL(import.meta.url).pathname);
const fakeAgent = path.join(here, "..", "..", "..", "testing", "bin", "fake-agent");
const ORIGINAL = "<html><head><title></title></head><body><h1>Acme Tea</h1></body></html>\n";
const FIXED = "<html><head><title>Acme Tea · Loose-leaf tea from Da Lat</title></head><body><h1>Acme Tea</h1></body></html>\n";
let backend, world, driver, session, token, userId, project, site, shellAgent;

const api = (method, route, body) => backendApi(backend, method, route, token, body);
const git = (repo, ...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" }).trim();
const visibilityFile = (name) => path.join(world.env.PELLORA_DATA_DIR, "projects", project.id, "visibility", name);
const automations = () => JSON.parse(fs.readFileSync(path.join(world.env.PELLORA_DATA_DIR, "automations.json"), "utf8"))[userId];
// Waits until `css` shows `text`; a failure says what it showed instead,
// and what the open sheets showed.
async function shows(css, text = "") {
  if (await appears(session, css, text)) return;
  const [seen, sheets] = await session.execute(
    `return [[...document.querySelectorAll(arguments[0])].map((e) => e.innerText).join(" | ") || document.body.innerText.slice(0, 2000),
             [...document.querySelectorAll(".stack-sheet-panel")].map((e) => e.innerText.slice(0, 1000)).join(" | ")];`,
    [css],
  );
  assert.fail(`${css} didn’t show “${text}”; it showed: ${seen}${sheets ? `\nopen sheets: ${sheets}` : ""}`);
}
const notice = (text) => shows('[data-testid="visibility-notice"]', text);
const sheet = (title) => `.stack-sheet-panel[aria-label="${title}"]`;
const sheetXPath = (title) => `//*[contains(concat(" ", @class, " "), " stack-sheet-panel ") and @aria-label=${JSON.stringify(title)}]`;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  world = desktopWorld("visibility-page");
  fs.mkdirSync(path.join(world.root, "bin"));
  fs.symlinkSync(fakeAgent, path.join(world.root, "bin", "claude"));
  // The login shell's PATH finds it; the session's own shell is the same bash.
  fs.writeFileSync(path.join(world.root, ".bash_profile"), 'PATH="$HOME/bin:$PATH"\n');
  const person = await backendApi(backend, "POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  token = person.accessToken;
  userId = person.user.id;
  project = await api("POST", "/projects", { name: "Acme Tea", website: "https://acme.example" });
  site = path.join(world.root, "site");
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, "index.html"), ORIGINAL);

  driver = await startDriver({
    ...process.env, ...world.env, HOME: world.root, HISTFILE: "", PELLORA_API_BASE: backend.base,
    SHELL: "/bin/bash", FAKE_AGENT_MODE: "studio",
  });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  await until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`);
  await pressWhenReady(session, "Visibility", { scope: "#project-nav" });
  await shows("[data-visibility-intro]", "See how easily people find Acme Tea");
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

const folderDialog = () => focusDialog("^Choose your site folder$", "the folder dialog", 200);
const folderDialogGone = () => dialogGone("^Choose your site folder$", "the folder dialog to close", 200);

// Answers the folder dialog from the keyboard alone, as a person does: the
// location entry (Ctrl+L), the folder's path ending in a slash, Enter. A
// path ending in a slash names that folder whatever the dialog has loaded
// yet (without it, Enter before the parent folder's listing came does not
// choose). Whenever typing pauses for 300 ms the entry completes the path
// with a subfolder when it is the only one: the folders picked here have
// none or several, so no completion changes the folder, whatever the
// machine's load makes of the pauses.
async function pickInFolderDialog(folder) {
  await folderDialog();
  xdotool("key", "ctrl+l");
  xdotool("type", "--delay", "20", `${folder}/`);
  xdotool("key", "Return");
  await folderDialogGone();
}

// Saves an audit of the site on the account, as the audit agent does: the
// title check fails with its finding; the answer's id names the audit.
async function saveAudit(sessionId) {
  const check = (id, result, points) => ({ id, score: id.split(".")[0], result, points, detail: "" });
  const saved = await api("POST", `/projects/${project.id}/visibility/snapshots`, {
    kind: "site_audit", mutationId: crypto.randomUUID(), sessionId, auditedAt: new Date().toISOString(),
    siteUrl: "https://acme.example", checklistVersion: 1, seoScore: 85, aeoScore: 100, pages: ["https://acme.example/"],
    checks: [check("seo.title", "fail", 15), check("seo.https", "pass", 85), check("aeo.llmstxt", "pass", 100)],
    findings: [{
      key: "f-title", kind: "check", checkId: "seo.title", title: "The home page has no title", why: "Search results show the title first.",
      change: "Give the home page a title.", impact: "high", reason: null, detail: { url: "https://acme.example/", seen: "<title></title>\n" },
    }],
  });
  assert.match(saved?.id ?? "", /^[0-9a-f]{8}-[0-9a-f]{4}-7/, JSON.stringify(saved));
  return saved.id;
}

// The agent's proposal from that audit: a new title for index.html in the
// folder `base` reads, handed in with the in-session command.
async function propose(snapshotId, base) {
  const folder = path.join(shellAgent.dir, "work", "visibility", "p");
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "index.html"), FIXED);
  fs.writeFileSync(path.join(folder, "proposal.json"), JSON.stringify({
    v: 1, projectId: project.id, snapshotId,
    changes: [{
      id: "c1", checkId: "seo.title", title: "Give the home page a title", summary: "The home page gets a title.", why: "Search results show it.",
      what: "A title naming the shop.", impact: "high", points: 15, op: "modify", file: "index.html", baseSha256: sha256(base), content: "index.html",
    }],
  }));
  const run = await runInShell(session, shellAgent, `propose-${Date.now()}`, "pellora visibility propose work/visibility/p");
  assert.equal(run.code, 0, run.err + run.out);
}

// Opens the finding's sheet from its row in the findings table.
async function openFinding() {
  await settled(session);
  const opened = await until(
    session,
    `if (document.querySelector("[data-finding-sheet]")) return true;
     const title = [...document.querySelectorAll("[data-visibility-page] table *, [data-visibility-page] [role=row] *")].find((e) => e.children.length === 0 && e.textContent.trim() === "The home page has no title");
     title?.click();
     return null;`,
  );
  assert.equal(opened, true, "the finding's sheet");
  await settled(session);
}

async function closeSheets() {
  await session.execute(`for (const b of document.querySelectorAll('button[aria-label="Close panel"]')) b.click();`);
  await waitFor(async () => !(await session.execute(`return !!document.querySelector(".stack-sheet-panel");`)), "the sheets to close");
  await settled(session);
}

test("Set up Visibility with a folder picked in the folder dialog makes and links the weekly audit", { timeout: 180_000 }, async () => {
  await pressWhenReady(session, "Set up Visibility", { scope: "[data-visibility-intro]" });
  await shows("[data-visibility-setup]");
  await pressWhenReady(session, "Choose folder…", { scope: "[data-visibility-setup]" });
  await pickInFolderDialog(site);
  await shows("[data-visibility-setup] [data-folder-path]", site);
  await shows("[data-visibility-setup] [data-folder-hint]", "Not a git folder.");
  // The agent found on this computer is the default.
  await shows('[data-visibility-setup] [role="combobox"]', "Claude Code");
  await pressWhenReady(session, "Turn on weekly audit", { scope: "[data-visibility-setup]" });
  await notice("Weekly audit turned on · first audit started");

  const audit = automations().automations.find((a) => a.name === "Visibility audit");
  assert.ok(audit, "the Visibility audit automation");
  assert.deepEqual([audit.projectId, audit.schedule.kind, audit.agent.kind, audit.sessionMode], [project.id, "weekly", "claude", "new"]);
  const config = JSON.parse(fs.readFileSync(visibilityFile("config.json"), "utf8"));
  assert.deepEqual([config.automationId, config.siteFolder], [audit.id, fs.realpathSync(site)]);

  // The first audit runs in a session of its own; the agent's shell there
  // hands in what the audit proposes.
  const run = await waitFor(() => automations().runs.find((r) => r.automationId === audit.id && r.sessionId && r.agentId), "the audit run to start", 300);
  const started = await invoke(session, "agent_start", { sessionId: run.sessionId, req: { kind: "terminal", cols: 160, rows: 30 } });
  assert.equal(started.error, undefined, JSON.stringify(started.error));
  const opened = await invoke(session, "session_get", { sessionId: run.sessionId });
  shellAgent = { sessionId: run.sessionId, agentId: started.value.id, dir: opened.value.dir };
});

test("an audit and its proposal wait on the page; reviewed, the change is written, then undone from its finding", { timeout: 180_000 }, async () => {
  const snapshotId = await saveAudit(shellAgent.sessionId);
  await propose(snapshotId, ORIGINAL);
  await shows('[data-notice="needs"]', "Nothing changes on your site until you accept a change");
  await shows("[data-visibility-notices]", "1 proposed change waits for you");
  await shows("#project-nav [data-visibility-pending]", "1");

  await pressWhenReady(session, "Review changes", { scope: "[data-visibility-notices]" });
  const review = sheet("Review proposed changes");
  await shows(`${review} [data-review-change="c1"]`, "Give the home page a title");
  await pressWhenReady(session, "Show the change", { scope: review });
  await shows(`${review} [data-diff-line]`, "Acme Tea · Loose-leaf tea from Da Lat");
  await pressWhenReady(session, "Accept", { scope: review });
  await pressWhenReady(session, "Write 1 change", { scope: review });
  await notice(`Wrote 1 change into ${site}`);
  assert.equal(fs.readFileSync(path.join(site, "index.html"), "utf8"), FIXED);
  // Nothing waits any more: the sidebar's count goes.
  assert.equal(await until(session, `return document.querySelector("#project-nav [data-visibility-pending]") ? null : true;`), true);

  await openFinding();
  await shows("[data-finding-sheet]", "Accepted · not live yet");
  await pressWhenReady(session, "Undo", { scope: "[data-finding-sheet]" });
  await notice("Change undone · index.html is as it was");
  assert.equal(fs.readFileSync(path.join(site, "index.html"), "utf8"), ORIGINAL);
  await closeSheets();
});

test("on a git folder the committed fix's Copy branch name puts the branch on the clipboard", { timeout: 180_000 }, async () => {
  const repo = path.join(world.root, "repo");
  fs.mkdirSync(repo);
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.name", "Mai");
  git(repo, "config", "user.email", "mai@example.test");
  fs.writeFileSync(path.join(repo, "index.html"), ORIGINAL);
  // A folder beside .git, as sites have: the dialog's entry would complete a
  // folder whose only subfolder is .git into it.
  fs.mkdirSync(path.join(repo, "assets"));
  fs.writeFileSync(path.join(repo, "assets", "site.css"), "h1 { color: green; }\n");
  git(repo, "add", "index.html", "assets");
  git(repo, "commit", "-q", "-m", "Home page");

  // The folder changed in Audit settings, through the dialog again.
  await pressWhenReady(session, "Audit settings", { scope: "[data-visibility-page]" });
  await shows("[data-audit-settings] [data-folder-path]", site);
  await pressWhenReady(session, "Change", { scope: "[data-audit-settings] [data-site-folder]" });
  await pickInFolderDialog(repo);
  await shows("[data-audit-settings] [data-folder-hint]", "A git folder, on main.");
  await pressWhenReady(session, "Save", { scope: "[data-audit-settings]" });
  await notice("Audit settings saved");

  const snapshotId = await saveAudit(shellAgent.sessionId);
  await propose(snapshotId, ORIGINAL);
  await shows("[data-visibility-notices]", "1 proposed change waits for you");
  await pressWhenReady(session, "Review changes", { scope: "[data-visibility-notices]" });
  const review = sheet("Review proposed changes");
  await shows(`${review} [data-review-destination]`, "Your current branch (main) and your live site stay as they are.");
  await pressWhenReady(session, "Accept", { scope: review });
  await pressWhenReady(session, "Commit 1 change", { scope: review });
  // The commit and the page's reload that follows may take long on a busy
  // machine: the branch is waited for in the folder, then the notice named.
  const branch = await waitFor(() => git(repo, "branch", "--list", "pellora/visibility-*", "--format=%(refname:short)") || null, "the committed change", 600);
  assert.match(branch, /^pellora\/visibility-\d{4}-\d{2}-\d{2}$/);
  await notice(`Committed 1 change to ${branch}`);
  assert.equal(git(repo, "show", `${branch}:index.html`) + "\n", FIXED);
  assert.deepEqual([git(repo, "rev-parse", "--abbrev-ref", "HEAD"), git(repo, "status", "--porcelain")], ["main", ""]);
  // The weekly card counts the fix as accepted but not live.
  await shows("[data-visibility-page]", "1 accepted change");

  await openFinding();
  await shows("[data-finding-sheet]", branch);
  // A real click: the page may write to the clipboard only in answer to one.
  await clickButton(session, "Copy branch name", sheetXPath("The home page has no title"));
  await notice("Branch name copied");
  const copied = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
  assert.equal(copied, branch);
  await closeSheets();
});

test("removing the site folder in Audit settings leaves the audit reporting only", { timeout: 120_000 }, async () => {
  await pressWhenReady(session, "Audit settings", { scope: "[data-visibility-page]" });
  await shows("[data-audit-settings] [data-folder-path]");
  await pressWhenReady(session, "Remove", { scope: "[data-audit-settings] [data-site-folder]" });
  await pressWhenReady(session, "Save", { scope: "[data-audit-settings]" });
  await notice("Site folder removed · audits report only");
  await shows("[data-visibility-page]", "no site folder");
  const config = JSON.parse(fs.readFileSync(visibilityFile("config.json"), "utf8"));
  assert.equal(config.siteFolder, null);
  assert.equal(config.automationId, automations().automations.find((a) => a.name === "Visibility audit").id);
});

test("a cancelled folder dialog changes nothing, its answer after its sheet closed goes nowhere, and the next sheet takes typed keys", { timeout: 120_000 }, async () => {
  await pressWhenReady(session, "Audit settings", { scope: "[data-visibility-page]" });
  await shows("[data-audit-settings] [data-site-folder]", "Choose folder…");
  await pressWhenReady(session, "Choose folder…", { scope: "[data-audit-settings] [data-site-folder]" });
  await folderDialog();
  xdotool("key", "Escape");
  await folderDialogGone();
  await shows("[data-audit-settings] [data-folder-hint]", "The folder on this computer that holds your site’s source.");

  // The sheet closes while the dialog waits; the path picked then is dropped.
  await pressWhenReady(session, "Choose folder…", { scope: "[data-audit-settings] [data-site-folder]" });
  await folderDialog();
  await closeSheets();
  await pickInFolderDialog(site);
  await settled(session);
  assert.equal(await session.execute(`return !!document.querySelector("[data-audit-settings], .stack-sheet-panel");`), false);
  assert.equal(JSON.parse(fs.readFileSync(visibilityFile("config.json"), "utf8")).siteFolder, null);

  // Keys typed into the next sheet reach it: the brand context, from Audit settings.
  await pressWhenReady(session, "Audit settings", { scope: "[data-visibility-page]" });
  await pressWhenReady(session, "Change", { scope: "[data-audit-settings]", done: "[data-project-editor]" });
  await settled(session);
  const field = '[data-project-editor] input:not([type]), [data-project-editor] input[type="text"]';
  const before = await session.execute(`const f = document.querySelector(arguments[0]); f.focus(); f.setSelectionRange(f.value.length, f.value.length); return f.value;`, [field]);
  // The shown window: GTK's hidden leader window carries the same name.
  const [main] = xdotool("search", "--onlyvisible", "--name", "^pellora$").split("\n");
  xdotool("windowfocus", "--sync", main);
  xdotool("type", "--delay", "20", " Tea");
  assert.equal(await until(session, `const v = document.querySelector(args[0])?.value; return v === args[1] ? v : null;`, [field, before + " Tea"]), before + " Tea");
});
