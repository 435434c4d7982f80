// The ways a process of a run may try to keep its init from ending it, or
// to have it start a process outside the run (as
// tests/support/init_holders.hpp has them for the native tests), and a
// process the kernel holds for good (testing/held_read). Each way is a
// shell line run inside the run that starts it in the background, deaf to
// the hang-up and TERM and carrying LEFTOVER_MARK=<tag>-<way>, so that
// support/leftovers.mjs watches for what outlived the run; each makes
// <tag>-<way>.held in the run's folder once its hold is in place.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { marked, stopChild } from "./processes.mjs";

const MARK = "LEFTOVER_MARK";
const tracer = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "..", "..", "testing", "trace_init.py");

// Sets `init` to the pid of the run's init as the run sees it (1 in a
// namespace), `run` to the run's cgroup folder (empty without one) and
// `records` to the app's records of its runs.
const findInit =
  `records=$PELLORA_SESSION_DIR/../../runs; init=$$; while [ "$(cat /proc/$init/comm)" != pellora-init ]; do init=$(cut -d' ' -f4 /proc/$init/stat); done; ` +
  `run=$(awk '{ for (i = 7; i < NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") print $5; break } }' ` +
  `/proc/self/mountinfo | head -n 1)$(sed -n 's/^0:://p' /proc/self/cgroup); case $run in */pellora-run-*) ;; *) run= ;; esac`;

const deafBash = (tag, way, body) =>
  `${MARK}=${tag}-${way} init=$init run=$run held=${tag}-${way}.held /bin/bash -c 'trap "" HUP TERM; ${body}' &`;

// Every way holds the same init at once; those that need the run's own
// cgroup do nothing without one.
export const holdingWays = ["tracer", "stops", "moved", "made"];
export const holding = (tag) => [
  findInit + ";",
  // Traced, the init would clone a process as the app's child (outside a
  // PID namespace), clear its parent-death signal, lose the run's records
  // and stay stopped (testing/trace_init.py); the kernel refuses the trace,
  // and the held file then says "refused …".
  `${MARK}=${tag}-tracer /usr/bin/python3 ${tracer} $init ${tag}-tracer.held $records ${MARK}=${tag}-tracer &`,
  // In a namespace the kernel drops it.
  deafBash(tag, "stops", "kill -STOP $init; : > $held; while :; do kill -STOP $init; sleep 0.01; done"),
  deafBash(tag, "moved",
    `[ -n "$run" ] && echo $$ > $run/../cgroup.procs && echo $init > $run/cgroup.procs; : > $held; exec sleep 600`),
  deafBash(tag, "made", `[ -n "$run" ] && mkdir $run/made && echo $$ > $run/made/cgroup.procs; : > $held; exec sleep 600`),
].join(" ");

// A process that leaves the run's cgroup (where it has one) and kills the
// init: the run then ends as the app sees it. In a namespace the kernel
// drops the KILL.
export const killingTheInit = (tag) =>
  `${findInit}; ${deafBash(tag, "killer", `[ -z "$run" ] || echo $$ > $run/../cgroup.procs; kill -KILL $init; : > $held; exec sleep 600`)}`;

// Whether every way of `tag` holds its init now.
export const holdingNow = (folder, tag, ways = holdingWays) => ways.every((way) => fs.existsSync(path.join(folder, `${tag}-${way}.held`)));

// The server side of a read the kernel holds for good: started outside the
// app; `reader(socket)` is the shell line that makes a process of a run read
// from it, in the background. Once killed, that process waits in state D
// until release() lets it go.
export async function heldReadServer(binary, socket) {
  const program = path.join(path.dirname(binary), "..", "testing", "held_read", "pellora-test-held-read");
  const child = spawn(program, ["serve", socket], { env: marked(process.env), stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = new Set();
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const check of waiting) check();
  });
  const seen = (line, ms) => new Promise((resolve, reject) => {
    const check = () => {
      if (!lines.includes(line)) return;
      waiting.delete(check);
      resolve();
    };
    waiting.add(check);
    check();
    setTimeout(() => reject(new Error(`the held read's server never said "${line}"`)), ms).unref();
  });
  await seen("listening", 10_000);
  return {
    reader: `${program} read ${socket} &`,
    // Each read that came and is held says "held".
    held: (count, ms = 30_000) => new Promise((resolve, reject) => {
      const check = () => {
        if (lines.filter((line) => line === "held").length < count) return;
        waiting.delete(check);
        resolve();
      };
      waiting.add(check);
      check();
      setTimeout(() => reject(new Error(`fewer than ${count} held reads`)), ms).unref();
    }),
    // The running processes that read from it.
    readers: () => fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name)).filter((name) => {
      try {
        const stat = fs.readFileSync(`/proc/${name}/stat`, "latin1");
        return stat[stat.lastIndexOf(")") + 2] !== "Z" &&
          fs.readFileSync(`/proc/${name}/cmdline`, "latin1").includes(`\0read\0${socket}\0`);
      } catch {
        return false;
      }
    }),
    release: async () => {
      child.stdin.end();
      await stopChild(child);
    },
  };
}
