// End to end as an agent outside any session would work: the person opens
// "Set up an agent" in the real app; a shell of its own (another home, no
// pellora variables) runs the panel's install block and sign-in line; the
// person approves the code the command line shows in the app's approval
// panel; the agent installs the skill, saves a post and asks to publish it,
// twice as a retried command does, which makes one request; the request
// waits under Publishing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appears, clickButton, pressWhenReady, settled, textOf, type, until } from "../support/page.mjs";
import { marked, run } from "../support/processes.mjs";
import { openSection, publishingWorld } from "../support/publishing_world.mjs";

let pw;
let home;

before(async () => {
  pw = await publishingWorld("cli-agent");
  home = fs.mkdtempSync(path.join(pw.world.root, "agent-home-"));
});

after(() => pw?.end());

const sheet = (label) => `.stack-sheet-panel[aria-label="${label}"]`;
// The agent's own shell: nothing of the app's environment.
const agentEnv = () => ({ HOME: home, PATH: `${home}/.local/bin:/usr/bin:/bin`, LANG: "C.UTF-8" });
// Its commands run beside the test runner, never blocking it, each within a minute.
const sh = (command) => run("bash", ["-c", command], { env: agentEnv(), cwd: home, timeout: 60_000 });
const pellora = async (...args) => {
  const ran = await sh(["pellora", ...args.map((a) => `'${a.replaceAll("'", `'\\''`)}'`), "--json"].join(" "));
  assert.equal(ran.status, 0, ran.stderr + ran.stdout);
  return JSON.parse(ran.stdout).data;
};

// What the command line printed on its error output, once it holds `pattern`.
function waitForOutput(child, pattern) {
  return new Promise((resolve, reject) => {
    let seen = "";
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      const found = seen.match(pattern);
      if (found) resolve(found[0]);
    });
    child.on("exit", (code) => reject(new Error(`ended (${code}) before showing it: ${seen}`)));
  });
}

test("an agent outside pellora follows Set up an agent, signs in by an approved code and asks to publish once", { timeout: 240_000 }, async () => {
  const made = await pw.control("social/connections", {
    userId: pw.person.userId, provider: "facebook", name: "Acme Page", projects: [pw.project.id], destinations: [{ name: "Acme Page" }],
  });
  const destinationId = made.destinationIds[0];

  await clickButton(pw.session, "Account & settings", '//*[@id="project-nav"]');
  await pressWhenReady(pw.session, "CLI & agents", { role: "tab", done: "#approve-cli" });
  await pressWhenReady(pw.session, "Set up an agent", { done: `${sheet("Set up an agent")} [data-testid="cli-install"]` });
  const install = await textOf(pw.session, `${sheet("Set up an agent")} [data-testid="cli-install"]`);
  const signIn = await textOf(pw.session, `${sheet("Set up an agent")} [data-testid="cli-sign-in"]`);

  const installed = await sh(install);
  assert.equal(installed.status, 0, installed.stderr);
  assert.match(installed.stdout, /pellora auth login/);
  assert.equal(fs.realpathSync(path.join(home, ".local/bin/pellora")), fs.realpathSync(path.join(path.dirname(pw.binary), "pellora-cli")));
  assert.equal((await pellora("auth", "status")).signedIn, false);

  // Ended with the test file if it still waits for its approval then.
  const login = spawn("bash", ["-c", signIn], { env: marked(agentEnv()), cwd: home });
  let out = "";
  login.stdout.on("data", (chunk) => (out += chunk));
  const ended = new Promise((resolve) => login.on("exit", resolve));
  const code = await waitForOutput(login, /[B-Z]{4}-[B-Z]{4}/);

  // Sheets take no clicks while one still slides away, so each press is tried until it lands.
  const panel = sheet("Approve a CLI sign-in");
  await pressWhenReady(pw.session, "Done", { scope: sheet("Set up an agent") });
  await pressWhenReady(pw.session, "Approve a CLI sign-in", { done: `${panel} input` });
  await settled(pw.session);
  const field = await type(pw.session, `${panel} input`, code);
  await pw.session.command("POST", `/element/${field}/value`, { text: "\uE007" });
  assert.equal(await appears(pw.session, panel, "Allow this CLI to use your account?"), true);
  assert.ok((await textOf(pw.session, panel)).includes("pellora-cli"), "the panel names the command line that asked");
  await pressWhenReady(pw.session, "Approve sign-in", { scope: panel });
  assert.equal(await appears(pw.session, '[data-testid="workspace-notice"]', "CLI signed in."), true);
  assert.equal(await ended, 0);
  assert.match(out, /Signed in to .* as /);

  const status = await pellora("auth", "status");
  assert.equal(status.signedIn, true);
  assert.equal(status.user.id, pw.person.userId);
  assert.match((await pellora("skill", "install", "--target", `${home}/.claude/skills/pellora`)).installed, /SKILL\.md$/);
  assert.match(fs.readFileSync(path.join(home, ".claude/skills/pellora/SKILL.md"), "utf8"), /^---\nname: pellora\n/);

  const post = await pellora("content", "create", "--project", pw.project.id, "--title", "Autumn sale", "--body", "Tea, half price");
  const ask = ["publish", "request", "--content", post.id, "--destination", destinationId, "--note", "For Monday"];
  const asked = await pellora(...ask);
  assert.equal(asked.state, "awaiting_review");
  assert.equal((await pellora(...ask)).id, asked.id, "the retried command finds its first request");
  const { requests } = await pw.control("social/publications");
  assert.equal(requests.filter((r) => r.contentId === post.id).length, 1);

  await openSection(pw, "Publishing");
  assert.equal(await until(pw.session, `return document.body.textContent.includes(args[0]) || null;`, ["1 agent request is waiting for your approval"]), true);
});
