// End to end as an agent outside any session would work: the person opens
// "Set up an agent" in the real app; the agent pastes the panel's install
// block into a fresh shell of its own (another home, a PATH without
// ~/.local/bin, no pellora variables) and goes on in that same shell: the
// sign-in line, whose code the person approves in the app's approval panel;
// the skill; the project picked from the listed ones; a saved post, its
// check and a request to publish it, run twice as a retried command does,
// which makes one request. The person declines it in the app; the same
// command then asks anew, once however often it runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appears, clickButton, pressPicked, pressWhenReady, settled, textOf, type } from "../support/page.mjs";
import { marked, run } from "../support/processes.mjs";
import { openSection, publishingWorld } from "../support/publishing_world.mjs";

let pw;

before(async () => {
  pw = await publishingWorld("cli-agent");
});

after(() => pw?.end());

const sheet = (label) => `.stack-sheet-panel[aria-label="${label}"]`;
// A first install: a new home, and a PATH that doesn't name ~/.local/bin yet.
const freshHome = (name) => fs.mkdtempSync(path.join(pw.world.root, `${name}-home-`));
const agentEnv = (home) => ({ HOME: home, PATH: "/usr/bin:/bin", LANG: "C.UTF-8" });
const quoted = (word) => `'${word.replaceAll("'", `'\\''`)}'`;

// One shell the agent pastes lines into, as into a terminal, read as it
// prints; ended with the test file if it still runs then.
function pastedShell(program, env) {
  const child = spawn(program, [], { env: marked(env), cwd: env.HOME, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const watchers = new Set();
  const changed = () => watchers.forEach((watch) => watch());
  child.stdout.setEncoding("utf8").on("data", (chunk) => ((out += chunk), changed()));
  child.stderr.setEncoding("utf8").on("data", (chunk) => ((err += chunk), changed()));
  child.on("exit", changed);
  // What `test` answers once it is not null; a limit, not a pace: a shell
  // that ended or never printed it fails with what it printed.
  const until = (test, what) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => stop(new Error(`no ${what} within a minute: ${out}\n${err}`)), 60_000);
      const stop = (failure, value) => {
        watchers.delete(watch);
        clearTimeout(timer);
        failure ? reject(failure) : resolve(value);
      };
      const watch = () => {
        const value = test();
        if (value != null) stop(null, value);
        else if (child.exitCode !== null) stop(new Error(`the shell ended before ${what}: ${out}\n${err}`));
      };
      watchers.add(watch);
      watch();
    });
  let pasted = 0;
  return {
    // Pastes `lines`: {status of the last one, stdout, stderr} once they ran.
    async paste(lines) {
      const mark = `__pasted_${++pasted}__`;
      const [from, errFrom] = [out.length, err.length];
      child.stdin.write(`${lines}\necho "${mark} $?"\n`);
      const ended = new RegExp(`${mark} (\\d+)\\n`);
      const status = await until(() => out.slice(from).match(ended)?.[1] ?? null, mark);
      return { status: Number(status), stdout: out.slice(from).replace(ended, ""), stderr: err.slice(errFrom) };
    },
    // The first text on the error output that matches `pattern`, from now on.
    shows(pattern) {
      const from = err.length;
      return until(() => err.slice(from).match(pattern)?.[0] ?? null, String(pattern));
    },
  };
}

test("an agent outside pellora follows Set up an agent in one fresh shell to a listed project, a request, a decline and a new request", { timeout: 300_000 }, async () => {
  const made = await pw.control("social/connections", {
    userId: pw.person.userId, provider: "facebook", name: "Acme Page", projects: [pw.project.id], destinations: [{ name: "Acme Page" }],
  });
  const destinationId = made.destinationIds[0];
  await pw.api("POST", "/projects", { name: "Lotus Bakery" });

  await clickButton(pw.session, "Account & settings", '//*[@id="project-nav"]');
  await pressWhenReady(pw.session, "CLI & agents", { role: "tab", done: "#approve-cli" });
  await pressWhenReady(pw.session, "Set up an agent", { done: `${sheet("Set up an agent")} [data-testid="cli-install"]` });
  const install = await textOf(pw.session, `${sheet("Set up an agent")} [data-testid="cli-install"]`);
  const signIn = await textOf(pw.session, `${sheet("Set up an agent")} [data-testid="cli-sign-in"]`);
  const cli = fs.realpathSync(path.join(path.dirname(pw.binary), "pellora-cli"));

  // The block works in the shell it is pasted into, whichever the agent runs.
  for (const shell of ["zsh", "sh"]) {
    const home = freshHome(shell);
    const ran = await run(shell, [], { env: agentEnv(home), cwd: home, input: `${install}\npellora auth status\n`, timeout: 60_000 });
    assert.equal(ran.status, 0, `${shell}: ${ran.stderr}`);
    assert.match(ran.stdout, /pellora auth login/, shell);
    assert.match(ran.stdout, /Not signed in/, shell);
    assert.equal(fs.realpathSync(path.join(home, ".local/bin/pellora")), cli);
  }

  const home = freshHome("agent");
  const shell = pastedShell("bash", agentEnv(home));
  const pellora = async (...args) => {
    const ran = await shell.paste(["pellora", ...args.map(quoted), "--json"].join(" "));
    assert.equal(ran.status, 0, ran.stderr + ran.stdout);
    return JSON.parse(ran.stdout).data;
  };
  const installed = await shell.paste(install);
  assert.equal(installed.status, 0, installed.stderr);
  assert.match(installed.stdout, /pellora auth login/);
  assert.equal(fs.realpathSync(path.join(home, ".local/bin/pellora")), cli);
  assert.equal((await pellora("auth", "status")).signedIn, false);

  const code = shell.shows(/[B-Z]{4}-[B-Z]{4}/);
  const login = shell.paste(signIn);
  // Sheets take no clicks while one still slides away, so each press is tried until it lands.
  const panel = sheet("Approve a CLI sign-in");
  await pressWhenReady(pw.session, "Done", { scope: sheet("Set up an agent") });
  await pressWhenReady(pw.session, "Approve a CLI sign-in", { done: `${panel} input` });
  await settled(pw.session);
  const field = await type(pw.session, `${panel} input`, await code);
  await pw.session.command("POST", `/element/${field}/value`, { text: "\uE007" });
  assert.equal(await appears(pw.session, panel, "Allow this CLI to use your account?"), true);
  assert.ok((await textOf(pw.session, panel)).includes("pellora-cli"), "the panel names the command line that asked");
  await pressWhenReady(pw.session, "Approve sign-in", { scope: panel });
  assert.equal(await appears(pw.session, '[data-testid="workspace-notice"]', "CLI signed in."), true);
  const loggedIn = await login;
  assert.equal(loggedIn.status, 0, loggedIn.stderr);
  assert.match(loggedIn.stdout, /Signed in to .* as /);

  const status = await pellora("auth", "status");
  assert.equal(status.signedIn, true);
  assert.equal(status.user.id, pw.person.userId);
  assert.match((await pellora("skill", "install", "--target", `${home}/.claude/skills/pellora`)).installed, /SKILL\.md$/);
  const skill = fs.readFileSync(path.join(home, ".claude/skills/pellora/SKILL.md"), "utf8");
  assert.match(skill, /^---\nname: pellora\n/);
  assert.match(skill, /pellora projects list/);

  // Pick the project by its name among the listed ones.
  const projects = await pellora("projects", "list");
  assert.deepEqual(projects.map((p) => p.name).sort(), ["Acme Tea", "Lotus Bakery"]);
  const project = projects.find((p) => p.name === "Acme Tea").id;
  assert.equal(project, pw.project.id);

  const post = await pellora("content", "create", "--project", project, "--title", "Autumn sale", "--body", "Tea, half price");
  // The account's tokens stay in the app: the check says the person's review checks it.
  const [checked] = await pellora("publish", "check", "--content", post.id, "--destination", destinationId);
  assert.equal(checked.review.reason, "tokens", JSON.stringify(checked));
  const ask = ["pellora", "publish", "request", "--content", post.id, "--destination", destinationId, "--note", "For Monday"].map(quoted).join(" ");
  // The line says what the command did; its last group is the request's id.
  const asking = async (said) => {
    const ran = await shell.paste(ask);
    assert.equal(ran.status, 0, ran.stderr);
    const id = ran.stdout.match(said)?.at(-1);
    assert.ok(id, ran.stdout);
    return id;
  };
  const waits = /^Request (\S+) already waits for the person’s review under Publishing; nothing new was asked\.$/m;
  const first = await asking(/^Asked the person to review it under Publishing \(request (\S+)\)\.$/m);
  assert.equal(await asking(waits), first, "the retried command finds its first request");
  const requestsOf = async () => (await pw.control("social/publications")).requests.filter((r) => r.contentId === post.id);
  assert.deepEqual((await requestsOf()).map((r) => r.id), [first]);

  // The person declines it under Publishing.
  await openSection(pw, "Publishing");
  await pressWhenReady(pw.session, "Review requests", { done: `${sheet("Requests from agents")} tr[data-row-id="${first}"]` });
  assert.equal(
    await pressPicked(pw.session, `document.querySelector(args.row)`, { row: `${sheet("Requests from agents")} tr[data-row-id="${first}"]` }, { done: `${sheet("Publication request")} button` }),
    true,
  );
  await pressWhenReady(pw.session, "Decline", { scope: sheet("Publication request"), done: `${sheet("Decline request")} textarea` });
  await settled(pw.session);
  await type(pw.session, `${sheet("Decline request")} textarea`, "Not this week");
  // The sheet's own button, not its title strip of the same words.
  const declining = `[...document.querySelectorAll(args.buttons)].find((b) => b.textContent.trim() === "Decline request" && !b.classList.contains("stack-sheet-strip"))`;
  assert.equal(await pressPicked(pw.session, declining, { buttons: `${sheet("Decline request")} button` }), true);
  assert.equal(await appears(pw.session, '[data-testid="workspace-notice"]', "Declined the request for Autumn sale. Nothing was sent."), true);

  const declined = await pellora("requests", "get", first);
  assert.equal(declined.state, "declined");
  assert.equal(declined.declineReason, "Not this week");

  // Asked again, the same command is a new request; run again, it finds that one.
  const second = await asking(
    new RegExp(`^The person declined request ${first} \\(“Not this week”\\)\\. Asked the person again to review it under Publishing \\(request (\\S+)\\)\\.$`, "m"),
  );
  assert.notEqual(second, first);
  assert.equal(await asking(waits), second);
  const states = Object.fromEntries((await requestsOf()).map((r) => [r.id, r.state]));
  assert.deepEqual(states, { [first]: "declined", [second]: "awaiting_review" });
});
