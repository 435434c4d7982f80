// Nothing a desktop test file starts outlives it. Every process started
// through support/ carries this file's mark in its environment, and so does
// everything those start in turn (the app under its driver, its web
// processes, terminals and agents, an app that restarted itself). When the
// file ends, whatever still carries the mark is stopped and waited for: a
// leftover process, or a pipe to one, would keep the file (and the suite)
// from ending.
import { after } from "node:test";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";

const MARK_NAME = "DESKTOP_TEST_FILE";
const mark = randomUUID();

// The environment `env` with this file's mark.
export const marked = (env) => ({ ...env, [MARK_NAME]: mark });

// The ids of the processes that carry this file's mark, the test file itself
// aside; with `also`, only those whose environment holds that entry too.
export function markedPids(also = null) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`${MARK_NAME}=${mark}`) && (!also || environ.includes(also))) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

// A process that ended but was not yet collected by its parent counts as gone.
const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
};

// The running processes (not zombies) whose command line is exactly
// `sleep <tag>`: what a test leaves behind to look for, whatever pid
// namespace it runs in.
export const sleepers = (tag) => {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "utf8") === `sleep\0${tag}\0` && alive(entry)) found.push(Number(entry));
    } catch {}
  }
  return found;
};

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends the processes `find` answers: asked to end, then killed if they are
// still there after `grace` ms; found again on every look, so that children
// they start meanwhile end too. Throws, naming them, if some outlive `limit`.
export async function stopProcesses(find, { grace = 5000, limit = 15000 } = {}) {
  const started = Date.now();
  let signal = "SIGTERM";
  const signalled = new Set();
  for (;;) {
    const left = find().filter(alive);
    if (left.length === 0) return;
    if (signal === "SIGTERM" && Date.now() - started >= grace) {
      signal = "SIGKILL";
      signalled.clear();
    }
    for (const pid of left) {
      if (signalled.has(pid)) continue;
      signalled.add(pid);
      try { process.kill(pid, signal); } catch {}
    }
    if (Date.now() - started >= limit) throw new Error(`processes still running after ${limit} ms: ${left.join(", ")}`);
    await pause(100);
  }
}

// Stops a child of this test file and waits until it has ended.
export const stopChild = (child, options) =>
  child ? stopProcesses(() => (child.exitCode === null && child.signalCode === null ? [child.pid] : []), options) : undefined;

// Runs `program` with `args` as a child of its own, never blocking the test
// runner: {status, stdout, stderr} once it ended; a run longer than
// `timeout` ms is killed and fails with what it printed so far.
export function run(program, args, { env = process.env, cwd, input, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: marked(env), cwd, stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${program} ${args.join(" ")} still ran after ${timeout} ms: ${stdout}${stderr}`));
    }, timeout);
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once("close", (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
    child.stdin.end(input);
  });
}

// Ending steps the file registered (WebDriver sessions to end, folders to
// remove), run before the marked processes are stopped and after,
// respectively.
const first = new Set();
const last = new Set();
export const beforeStopping = (step) => first.add(step);
export const afterStopping = (step) => last.add(step);

// The file's own ending hooks may run before or after this one; each step
// here is safe to run once everything is already gone.
after(async () => {
  for (const step of first) try { await step(); } catch {}
  await stopProcesses(() => markedPids());
  for (const step of last) try { await step(); } catch {}
}, { timeout: 90_000 });
