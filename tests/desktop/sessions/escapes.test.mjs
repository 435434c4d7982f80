// End to end: nothing an agent started outlives the agent, however it
// left: a setsid, an env -i setsid, a Python double fork that calls setsid
// and closes its descriptors, and a process that emptied its environment,
// double-forked, left its session and then took another tab's terminal as
// its input; nor however it exits or forks: a process whose first thread
// ends before the others, a fork-and-exit chain, a vfork child that never
// execs (support/leftovers.mjs). Started from a terminal tab, an agent tab
// (a stand-in claude that is a shell) and the real built-in agent's bash
// tool (through the providers' stand-in); none of them runs in the five
// seconds after the agent's stop, its session's close, the app's quit, its
// TERM (a logout) or its kill, each ended beside a busy loop on every core.
// Nor do they when a process of the run holds its init (traces it, stops
// it, moves it into the run's cgroup, kills it once out of that cgroup,
// leaves a cgroup below the run's; support/init_holders.mjs): the app ends
// the run itself, and what a killed app could not end its next start does;
// records written by hand make that start end nothing else. Nor does the
// video studio's preview's server, started in a session of its own. A
// process the kernel holds for good keeps neither a close nor the quit
// waiting and is named in the app's log. The suites run this file as root,
// as an ordinary account and without namespaces
// (PELLORA_RUN_ISOLATION=none) or in a cgroup (PELLORA_RUN_ISOLATION=cgroup).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, desktopWorld, endDesktopRun, startProviderStandin, waitFor } from "../support/world.mjs";
import { invoke } from "../support/page.mjs";
import { sleepers } from "../support/processes.mjs";
import { leftoversOver, markedNow, outlasting, outlastingWays, stillRunning, underWay } from "../support/leftovers.mjs";
import { heldReadServer, holding, holdingNow, holdingWays, killingTheInit } from "../support/init_holders.mjs";
import { withBusyCores } from "../support/busy_cores.mjs";

const binary = process.env.PELLORA_BIN;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
let world;
let standin;
let driver;
let session;
let appLog;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  world = desktopWorld("escapes");
  standin = await startProviderStandin(binary);
  fs.mkdirSync(world.env.PELLORA_DATA_DIR, { recursive: true });
  fs.writeFileSync(path.join(world.env.PELLORA_DATA_DIR, "providers.json"), JSON.stringify({
    version: 1,
    providers: [{
      id: "escapes-endpoint", kind: "custom", name: "Local endpoint", baseUrl: `${standin.base}/openai/v1`, apiStyle: "chat",
      models: ["standin-chat"], addedAt: 1, status: "ok",
    }],
    roles: { agent: { provider: "escapes-endpoint" } },
  }));
  // The suite's files share one keyring: a provider id of this file's own.
  execFileSync("secret-tool", ["store", "--label=Local endpoint", "service", "app.pellora.providers", "account", "escapes-endpoint"],
    { input: "sk-escapes-desktop-2b7d", timeout: 10_000 });
  appLog = path.join(world.root, "app.log");
  // An agent tab's program: a stand-in claude that is a shell, found on the
  // login PATH of a person's shell (what the app asks with -ilc).
  const bin = path.join(world.root, "bin");
  fs.mkdirSync(bin);
  // The video studio's preview: one that starts its server in a session of
  // its own and ends.
  fs.symlinkSync(path.join(path.dirname(new URL(import.meta.url).pathname), "..", "..", "..", "testing", "bin", "reelcraft"),
    path.join(bin, "reelcraft"));
  fs.writeFileSync(path.join(bin, "claude"),
    `#!/bin/bash\n[[ $1 == --version ]] && { echo "claude 1.0 (stand-in)"; exit 0; }\nexec /bin/bash --norc --noprofile -i\n`, { mode: 0o755 });
  const shell = path.join(world.root, "shell", "bash");
  fs.mkdirSync(path.dirname(shell));
  fs.writeFileSync(shell, `#!/bin/bash\nif [[ $1 == -ilc ]]; then PATH=${bin}:/usr/bin:/bin; eval "$2"; else exec /bin/bash "$@"; fi\n`, { mode: 0o755 });
  driver = await startDriver({ ...process.env, ...world.env, SHELL: shell, HISTFILE: "", REELCRAFT_STANDIN: "daemon" }, [],
    fs.openSync(appLog, "w"));
  session = await Session.create(driver.base, binary);
});

after(() => endDesktopRun({ session, driver, world, backend: standin, binary }));

const call = async (name, args) => {
  const answer = await invoke(session, name, args);
  assert.ok(answer.value !== undefined && !answer.error, `${name}: ${JSON.stringify(answer)}`);
  return answer.value;
};

// Whether this process's cgroup v2 folder is its own to write.
function ownCgroupWritable() {
  const mount = fs.readFileSync("/proc/self/mountinfo", "utf8").split("\n").map((line) => line.split(" "))
    .find((fields) => fields[fields.indexOf("-") + 1] === "cgroup2");
  const own = fs.readFileSync("/proc/self/cgroup", "utf8").split("\n").find((line) => line.startsWith("0::"));
  if (!mount || !own) return false;
  try {
    fs.accessSync(path.join(mount[4], own.slice(3)), fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
}

// The model's next answers, in place of what an earlier stopped turn left unasked.
const script = async (answers) => {
  assert.ok((await fetch(`${standin.base}/__control/reset`, { method: "POST" })).ok);
  const res = await fetch(`${standin.base}/__control/chat`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(answers),
  });
  assert.ok(res.ok);
};

// One shell line that leaves four `sleep <tag>` behind, each its own way;
// the last, once out, waits for another tab to be opened and takes that
// tab's terminal (which the tab writes into the file <tag>.tty of the
// session folder) as its input.
const escapes = (tag) => [
  `setsid sleep ${tag} &`,
  `env -i setsid sleep ${tag} &`,
  `python3 -c 'import os; os.fork() and os._exit(0); os.setsid(); os.fork() and os._exit(0); ` +
    `os.closerange(0, 1024); os.execvp("sleep", ["sleep", "${tag}"])';`,
  `(env -i setsid sh -c 'until [ -s ${tag}.tty ]; do sleep 0.05; done; exec sleep ${tag} < $(cat ${tag}.tty)' &)`,
].join(" ");

const running = (tag) => waitFor(() => sleepers(tag).length === 4, `the four escapes of ${tag}`, 200);
// Every marked way this file starts: of exiting and forking, and of holding an init.
const everyWay = [...outlastingWays, ...holdingWays, "killer"];
const noneLeft = (tag, after) => waitFor(() => sleepers(tag).length === 0, `no escape of ${tag} left after ${after}`, 100);
const outlastingUnderWay = (tag) => waitFor(() => underWay(tag), `the ways of exiting and forking of ${tag}`, 200);
// Once the end is over (a terminal's stop gives its run a grace), nothing
// of `tags` runs in the five seconds after: the escapes' sleepers and the
// ways of exiting and forking alike. Whatever is found is ended.
async function nothingOutlives(tags, after, studios = []) {
  const gone = (now = markedNow()) =>
    tags.every((tag) => sleepers(tag).length === 0 && everyWay.every((way) => stillRunning(tag, way, now).length === 0)) &&
    studios.every((folder) => studioOf(folder).length === 0);
  const ended = await waitFor(gone, `the end of everything of ${tags.join(", ")} after ${after}`, 150).then(() => true, () => false);
  const left = await leftoversOver([...tags, ...studios], { also: (tag) => [...sleepers(tag), ...studioOf(tag)], ways: everyWay });
  assert.deepEqual(left, [], `running after ${after}`);
  assert.ok(ended, `still running 15 s after ${after}`);
}

// The running processes of a session's studio preview: the stand-in serves
// the session folder's work/video, and so its server does.
const studioOf = (folder) => fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
    return stat[stat.lastIndexOf(")") + 2] !== "Z" && fs.readFileSync(`/proc/${pid}/cmdline`, "latin1").includes(`${folder}/work/video`);
  } catch {
    return false;
  }
});

// The session's studio, whose preview starts its server in a session of its
// own and ends once it serves.
async function studioOpened({ id: sessionId, dir }) {
  fs.mkdirSync(path.join(dir, "work", "video"), { recursive: true });
  fs.writeFileSync(path.join(dir, "work", "video", "index.html"), "<h1>video</h1>");
  await call("session_studio_open", { sessionId });
  await waitFor(async () => (await call("session_studio_status", { sessionId })).state === "exited", "the preview to end", 300);
  return dir;
}

const newSession = (name) => call("session_create", { userId: "u1", project, name, apiUrl: "http://127.0.0.1:9" });

// A terminal tab of the session that runs `line`: the person's shell, or
// an agent tab's program.
async function terminalTab({ id: sessionId }, line, kind = "terminal") {
  const { id: agentId } = await call("agent_start", { sessionId, req: { kind, cols: 80, rows: 24 } });
  await call("agent_write", { sessionId, agentId, data: `${line}\r` });
  return agentId;
}

// An agent tab whose program leaves the ways of exiting and forking of `tag`.
async function agentTab(created, tag) {
  const agentId = await terminalTab(created, outlasting(tag), "claude");
  await outlastingUnderWay(tag);
  return agentId;
}

// A tab whose program holds its own init every way at once, beside the
// ways of exiting and forking of the same tag.
async function heldTab(created, tag, kind = "terminal") {
  const agentId = await terminalTab(created, `${holding(tag)} ${outlasting(tag)}`, kind);
  await waitFor(() => holdingNow(created.dir, tag) && underWay(tag), `the holds of ${tag}`, 300);
  return agentId;
}

// A tab whose program kills its own init from out of the run's cgroup.
async function killerTab(created, tag) {
  const agentId = await terminalTab(created, killingTheInit(tag));
  await waitFor(() => holdingNow(created.dir, tag, ["killer"]), `the init's kill of ${tag}`, 300);
  return agentId;
}

// Tab B, opened after the escapes started: the last of them takes its terminal.
async function otherTab(created, tag) {
  const agentId = await terminalTab(created, `tty > ${tag}.tty`);
  await running(tag);
  return agentId;
}

// A built-in agent of the session whose bash call leaves the escapes and
// goes on running in the background.
async function agentWithEscapes({ id: sessionId }, tag, also = "") {
  await script([
    { toolCalls: [{ id: `call-${tag}`, name: "bash", arguments: { command: `${escapes(tag)}; ${outlasting(tag)} ${holding(tag)} ${also} sleep 600` } }] },
    { text: "It runs." },
  ]);
  const { id: agentId } = await call("agent_start", { sessionId, req: { kind: "pellora" } });
  await call("agent_chat_attach", { sessionId, agentId });
  await call("agent_send", { sessionId, agentId, op: { op: "set_mode", mode: "skip" } });
  await call("agent_send", { sessionId, agentId, op: { op: "prompt", requestId: `u:${crypto.randomUUID()}`, text: "Start it" } });
  return agentId;
}

test("the app says once at its start what keeps runs whole, never a user namespace for the person's own shell", async () => {
  const notices = () => fs.readFileSync(appLog, "utf8").split("\n").filter((line) => line.startsWith("pellora: runs end with their tabs: "));
  await waitFor(() => notices().length > 0, "the start notice");
  assert.equal(notices().length, 1, fs.readFileSync(appLog, "utf8"));
  const [notice] = notices();
  assert.match(notice, /\((agents and )?your own shell tab\)$/);
  assert.doesNotMatch(notice, /user namespace \((agents and )?your own shell tab\)/);
  if (process.env.PELLORA_RUN_ISOLATION === "none")
    assert.equal(notice, "pellora: runs end with their tabs: a subreaper (agents and your own shell tab)");
  if (process.env.PELLORA_RUN_ISOLATION === "cgroup")
    assert.equal(notice, "pellora: runs end with their tabs: a cgroup of their own (agents and your own shell tab)");
  // Where agents get a user namespace and this account may make cgroups
  // below its own (a delegated one), the shell tab gets a cgroup.
  if (!process.env.PELLORA_RUN_ISOLATION && /user namespace \(agents\)/.test(notice) && ownCgroupWritable())
    assert.match(notice, /, a cgroup of their own \(your own shell tab\)$/);
});

test("a terminal's stop ends what it started, one on a tab opened later too, whatever it did to its init; the studio's close ends its preview's server", { timeout: 120000 }, async () => {
  const created = await newSession("Stop a tab");
  const a = await terminalTab(created, `${escapes("7101.5")}; ${outlasting("7101.5")}`);
  const b = await otherTab(created, "7101.5");
  await outlastingUnderWay("7101.5");
  const agent = await agentTab(created, "7110.5");
  const held = await heldTab(created, "7121.5");
  const heldAgent = await heldTab(created, "7122.5", "claude");
  // Its run ends as its init does (what moved out goes with it), but in a
  // namespace, where the KILL doesn't reach the init, as the others do.
  const killer = await killerTab(created, "7123.5");
  const studio = await studioOpened(created);
  await withBusyCores(async () => {
    for (const agentId of [a, agent, held, heldAgent, killer]) await call("agent_stop", { sessionId: created.id, agentId });
    await call("session_studio_close", { sessionId: created.id });
    await nothingOutlives(["7101.5", "7110.5", "7121.5", "7122.5", "7123.5"], "the stop of the tabs that started them and the studio's close",
      [studio]);
  });
  // The other tab is a run of its own and goes on.
  await call("agent_write", { sessionId: created.id, agentId: b, data: "echo still > still.txt\r" });
  await waitFor(() => fs.existsSync(path.join(created.dir, "still.txt")), "the other tab to answer");
  await call("session_close", { sessionId: created.id });
});

test("the built-in agent's stop ends what its bash call started, one on a tab opened later too", { timeout: 120000 }, async () => {
  const created = await newSession("Stop the agent");
  const agent = await agentWithEscapes(created, "7102.5");
  await otherTab(created, "7102.5");
  await outlastingUnderWay("7102.5");
  await waitFor(() => holdingNow(created.dir, "7102.5"), "the holds of 7102.5", 300);
  await withBusyCores(async () => {
    await call("agent_stop", { sessionId: created.id, agentId: agent });
    await nothingOutlives(["7102.5"], "the built-in agent's stop");
  });
  await call("session_close", { sessionId: created.id });
});

test("a built-in agent's bash call ends what it started as the call ends", { timeout: 120000 }, async () => {
  const created = await newSession("Call ends");
  await terminalTab(created, "tty > 7107.5.tty");
  await waitFor(() => fs.existsSync(path.join(created.dir, "7107.5.tty")), "the tab's terminal");
  // The call counts its four escapes as its shell sees them, then ends.
  const count = `ps -eo args= | grep -cx 'sleep 7107.5'`;
  await script([
    { toolCalls: [{ id: "call-ends", name: "bash",
      arguments: { command: `${escapes("7107.5")}; until [ "$(${count})" = 4 ]; do sleep 0.05; done; echo "running $(${count})"` } }] },
    { text: "Done." },
  ]);
  const { id: agentId } = await call("agent_start", { sessionId: created.id, req: { kind: "pellora" } });
  await call("agent_send", { sessionId: created.id, agentId, op: { op: "set_mode", mode: "skip" } });
  await call("agent_send", { sessionId: created.id, agentId, op: { op: "prompt", requestId: `u:${crypto.randomUUID()}`, text: "Run it" } });
  const answered = async () => {
    const requests = await (await fetch(`${standin.base}/__control/requests`)).json();
    return requests.some((r) => r.path === "/openai/v1/chat/completions" && r.body.includes("running 4"));
  };
  await waitFor(answered, "the call's answer", 300);
  await noneLeft("7107.5", "the call's end");
  await call("session_close", { sessionId: created.id });
});

test("closing the session ends what its terminals, its built-in agent and its studio started, whatever they did to their inits", { timeout: 120000 }, async () => {
  const created = await newSession("Close");
  await terminalTab(created, `${escapes("7103.5")}; ${outlasting("7103.5")}`);
  await otherTab(created, "7103.5");
  await agentWithEscapes(created, "7104.5");
  await otherTab(created, "7104.5");
  await agentTab(created, "7111.5");
  await heldTab(created, "7124.5");
  await heldTab(created, "7125.5", "claude");
  await outlastingUnderWay("7103.5");
  await outlastingUnderWay("7104.5");
  await waitFor(() => holdingNow(created.dir, "7104.5"), "the holds of 7104.5", 300);
  const studio = await studioOpened(created);
  await withBusyCores(async () => {
    await call("session_close", { sessionId: created.id });
    await nothingOutlives(["7103.5", "7104.5", "7111.5", "7124.5", "7125.5"], "session_close", [studio]);
  });
});

// Lines of the app's log that name a process the kernel holds.
const heldLines = () => fs.readFileSync(appLog, "utf8").split("\n").filter((line) => line.includes("pellora-test-he (pid "));

test("a process the kernel holds keeps no session's close waiting and is named in the log", { timeout: 120000 }, async () => {
  const created = await newSession("Held");
  const servers = [];
  for (const what of ["tab", "agent", "command"]) servers.push(await heldReadServer(binary, path.join(created.dir, `held-${what}.sock`)));
  try {
    const tab = await terminalTab(created, `${servers[0].reader} sleep 600`);
    const agent = await terminalTab(created, `${servers[1].reader} sleep 600`, "claude");
    await script([
      { toolCalls: [{ id: "call-held", name: "bash", arguments: { command: `${servers[2].reader} sleep 600` } }] },
      { text: "It runs." },
    ]);
    const { id: builtIn } = await call("agent_start", { sessionId: created.id, req: { kind: "pellora" } });
    await call("agent_send", { sessionId: created.id, agentId: builtIn, op: { op: "set_mode", mode: "skip" } });
    await call("agent_send", { sessionId: created.id, agentId: builtIn, op: { op: "prompt", requestId: `u:${crypto.randomUUID()}`, text: "Hold" } });
    for (const server of servers) await server.held(1);
    const before = heldLines().length;
    const began = Date.now();
    await call("session_close", { sessionId: created.id });
    console.log(`# session_close took ${Date.now() - began} ms with three processes the kernel holds`);
    // Named each with its run: the tabs by agent and session, the command by its line.
    await waitFor(() => heldLines().length >= before + 3, "the held processes in the log", 300)
      .catch((error) => assert.fail(`${error.message}:\n${fs.readFileSync(appLog, "utf8").split("\n").slice(-40).join("\n")}`));
    const named = heldLines().slice(before);
    for (const agentId of [tab, agent])
      assert.ok(named.some((line) => line.startsWith(`pellora: the run of agent ${agentId} of session ${created.id}: `)), named.join("\n"));
    assert.ok(named.some((line) => line.includes("pellora-agent: the command `") && line.includes("held-command.sock")), named.join("\n"));
  } finally {
    for (const server of servers) await server.release();
  }
  await waitFor(() => servers.every((server) => server.readers().length === 0), "the held processes' end once let go", 300);
});

// The isolation the app says its runs get, per kind of tab.
function isolationOf(kind) {
  const notice = fs.readFileSync(appLog, "utf8").split("\n").find((line) => line.startsWith("pellora: runs end with their tabs: "));
  const both = notice.match(/: (.*) \(agents and your own shell tab\)$/);
  if (both) return both[1];
  const [, agents, own] = notice.match(/: (.*) \(agents\), (.*) \(your own shell tab\)$/);
  return kind === "terminal" ? own : agents;
}

// The app's processes, ended as asked, and the driver's session of it let
// go (it answers once the app has ended, which a busy machine may take
// longer than the driver waits for).
const endApp = async (signal) => {
  const ending = session;
  session = undefined;
  if (signal) for (const pid of appPids(binary, world.env.XDG_RUNTIME_DIR)) process.kill(pid, signal);
  const letGo = ending.delete().catch(() => {});
  await waitFor(() => appPids(binary, world.env.XDG_RUNTIME_DIR).length === 0, "the app to end", 600);
  await letGo;
};

// A record of the app's runs as a process of a run could write one: it
// names `pid` (with its start time) and, as the run's cgroup, `folder`.
const forgedRecord = (pid, folder) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
  const start = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19];
  return `printf 'boot %s\\nowner 999999 1\\nprocess ${pid} ${start}\\nbelow 0\\ncgroup ${folder}\\nabout forged\\n' ` +
    `"$(cat /proc/sys/kernel/random/boot_id)" > $PELLORA_SESSION_DIR/../../runs/forged-${pid}.run`;
};

// The ways the app ends: the quit and TERM (a logout) end every run, the
// quit's way (the session saved as "quit"); a killed app ends what it can
// (a run in a namespace dies with it) and its next start the rest.
const appEnds = [
  { how: "quitting", tags: [7105, 7106, 7112, 7126, 7127], end: () => endApp() },
  { how: "TERM (a logout)", tags: [7130, 7131, 7132, 7133, 7134], end: () => endApp("SIGTERM") },
  { how: "killing the app", tags: [7108, 7109, 7113, 7128, 7129], killed: true, end: () => endApp("SIGKILL") },
];

for (const way of appEnds) {
  const [tab, agent, claude, held, heldAgent] = way.tags.map((number) => `${number}.5`);
  test(`${way.how} ends what the terminals, the built-in agent and the studio started, whatever they did to their inits`, { timeout: 300000 }, async () => {
    session ??= await Session.create(driver.base, binary);
    const created = await newSession(way.how);
    // And processes the kernel holds, in a shell tab and in the built-in
    // agent's command: the end doesn't wait for them.
    const servers = [];
    for (const what of ["tab", "command"]) servers.push(await heldReadServer(binary, path.join(created.dir, `held-${what}.sock`)));
    // What a record written by hand names: a program outside the app, and
    // a folder of the person's as a run's cgroup.
    const outside = spawn("sleep", ["600"], { stdio: "ignore" });
    const folder = fs.mkdtempSync(path.join(world.root, "kept-"));
    try {
      await terminalTab(created, `${escapes(tab)}; ${outlasting(tab)}`);
      await otherTab(created, tab);
      await agentWithEscapes(created, agent, servers[1].reader);
      await otherTab(created, agent);
      await agentTab(created, claude);
      const heldTabs = { terminal: await heldTab(created, held), claude: await heldTab(created, heldAgent, "claude") };
      await outlastingUnderWay(tab);
      await outlastingUnderWay(agent);
      await waitFor(() => holdingNow(created.dir, agent), `the holds of ${agent}`, 300);
      await terminalTab(created, `${servers[0].reader} sleep 600`);
      await terminalTab(created, `${forgedRecord(outside.pid, folder)}; echo > forged.done`, "claude");
      await waitFor(() => fs.existsSync(path.join(created.dir, "forged.done")), "the forged record");
      const studio = await studioOpened(created);
      for (const server of servers) await server.held(1);
      await withBusyCores(async () => {
        const began = Date.now();
        await way.end();
        console.log(`# ${way.how} took ${Date.now() - began} ms with a process the kernel holds in a shell tab and in a command`);
        for (const server of servers) await server.release();
        if (!way.killed) {
          await nothingOutlives([tab, agent, claude, held, heldAgent], way.how, [studio]);
          const saved = JSON.parse(fs.readFileSync(path.join(created.dir, ".pellora", "session.json"), "utf8"));
          assert.equal(saved.state, "quit", `the session after ${way.how}`);
          return;
        }
        await nothingOutlives([tab, agent, claude], way.how, [studio]);
        // A run in a namespace ends with the app whatever its init was left
        // in; one without is held by its stopped init until the next start.
        const kept = Object.entries(heldTabs).filter(([kind]) => !/namespace/.test(isolationOf(kind)));
        const logged = fs.readFileSync(appLog, "utf8").length;
        session = await Session.create(driver.base, binary);
        for (const [, agentId] of kept)
          await waitFor(() => fs.readFileSync(appLog, "utf8").slice(logged).includes(
            `pellora: ended what agent ${agentId} of session ${created.id} had left running since an earlier start of the app`),
          `the next start to end what agent ${agentId} left`, 300)
            .catch((error) => assert.fail(`${error.message}:\n${fs.readFileSync(appLog, "utf8").slice(logged)}`));
        await nothingOutlives([held, heldAgent], "the app's next start");
      });
      assert.equal(outside.exitCode ?? outside.signalCode, null, "a record written by hand ended a program outside the app");
      assert.ok(fs.existsSync(folder), "a record written by hand removed a folder of the person's");
    } finally {
      for (const server of servers) await server.release();
      outside.kill("SIGKILL");
    }
  });
}
