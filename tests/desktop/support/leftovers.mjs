// The ways of exiting or forking that a run's end must not miss, and a
// watch for what outlived an end: looks over a window rather than at one
// instant (a process that forks and ends at once is seldom caught at any
// instant), ending every process it finds so that nothing outlives the file.
import fs from "node:fs";

const MARK = "LEFTOVER_MARK";

// Started in the background from a shell line, each deaf to the hang-up and
// TERM and carrying LEFTOVER_MARK=<tag>-<way> in its environment: a process
// whose first thread ends with the raw exit system call while another runs
// on (it reads as a zombie with two threads), a chain of processes that each
// start the next and end at once, and a parent waiting for a vfork child
// that never execs (it can't be stopped).
const deaf = "[signal.signal(s, signal.SIG_IGN) for s in (signal.SIGHUP, signal.SIGTERM)]";
export const outlastingWays = ["leader", "chain", "vfork"];
// Where a chain says it is under way: a member lives shorter than a look at
// /proc takes on a busy machine, so each generation writes this file, and a
// chain that outlived its run writes it again once it is gone. An end is
// seen before its init has killed the last member (a chain shows no member
// in a look), so only a write a second into the watch counts: one that
// outlived the end goes on writing through all five.
const chainTrace = (tag) => `/tmp/leftover-${tag}.chain`;
export const outlasting = (tag) => [
  `${MARK}=${tag}-leader /usr/bin/python3 -c 'import ctypes, signal, threading, time; ${deaf}; ` +
    `threading.Thread(target=lambda: [time.sleep(0.05) for _ in iter(int, 1)]).start(); ctypes.CDLL(None).syscall(60, 0)' &`,
  `rm -f ${chainTrace(tag)}; ${MARK}=${tag}-chain /bin/bash -c 'trap "" HUP TERM; chain() { : >${chainTrace(tag)}; chain & }; chain' &`,
  `${MARK}=${tag}-vfork /usr/bin/python3 -c 'import ctypes, signal; ${deaf}; libc = ctypes.CDLL(None); libc.vfork() == 0 and libc.pause()' &`,
].join(" ");

const read = (file) => {
  try {
    return fs.readFileSync(file, "latin1");
  } catch {
    return "";
  }
};

// State, thread count and group of a process; nothing once it has gone.
const statOf = (pid) => {
  const stat = read(`/proc/${pid}/stat`);
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return fields.length > 17 ? { pid, state: fields[0], pgid: Number(fields[2]), threads: Number(fields[17]) } : null;
};

// A zombie whose other threads run on has not ended.
const running = (entry) => entry && !(["Z", "X"].includes(entry.state) && entry.threads <= 1);

// The marks in the environment of a process: read through its other
// threads when its first ended (its own environment then reads empty).
const marksOf = (pid) => {
  let texts = [read(`/proc/${pid}/environ`)];
  if (texts[0] === "") {
    try {
      texts = fs.readdirSync(`/proc/${pid}/task`).map((task) => read(`/proc/${pid}/task/${task}/environ`));
    } catch {}
  }
  const marks = new Set();
  for (const text of texts)
    for (const entry of text.split("\0")) if (entry.startsWith(`${MARK}=`)) marks.add(entry.slice(MARK.length + 1));
  return marks;
};

// Every running process that carries a mark, by its mark, in one look.
export function markedNow() {
  const found = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    const entry = statOf(Number(name));
    if (!running(entry)) continue;
    for (const mark of marksOf(entry.pid)) found.set(mark, [...(found.get(mark) ?? []), entry]);
  }
  return found;
}

// The running processes carrying <tag>-<way>'s mark, as /proc shows them.
export const stillRunning = (tag, way, now = markedNow()) => now.get(`${tag}-${way}`) ?? [];

// Whether each way of `tag` shows that it is under way.
export const underWay = (tag, now = markedNow()) =>
  stillRunning(tag, "leader", now).some((entry) => entry.state === "Z" && entry.threads > 1) &&
  fs.existsSync(chainTrace(tag)) &&
  stillRunning(tag, "vfork", now).some((entry) => entry.state === "D");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ownGroup = statOf(process.pid).pgid;

// Watches for `ms` for the processes of every way of `tags` (those of
// `ways`, the ways of exiting and forking by default) and whatever else
// `also(tag)` finds, killing each as it is found (and its group, which the
// kernel kills whole, so a chain gets no child out of it): the ones seen,
// as "<tag>-<way> <pid>" lines.
export async function leftoversOver(tags, { ms = 5000, also = () => [], ways = outlastingWays } = {}) {
  const seen = new Set();
  const gone = (file) => {
    try {
      fs.unlinkSync(file);
      return true;
    } catch {
      return false;
    }
  };
  for (const tag of tags) gone(chainTrace(tag));
  const settled = Date.now() + 1000;
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const now = markedNow();
    for (const tag of tags) {
      if (gone(chainTrace(tag)) && Date.now() > settled) seen.add(`${tag}-chain wrote ${chainTrace(tag)} again`);
      const found = ways.flatMap((way) => stillRunning(tag, way, now).map((entry) => ({ ...entry, what: `${tag}-${way}` })));
      for (const pid of also(tag)) found.push({ pid, pgid: statOf(pid)?.pgid ?? 0, what: tag });
      for (const entry of found) {
        seen.add(`${entry.what} ${entry.pid}`);
        try { process.kill(entry.pid, "SIGKILL"); } catch {}
        if (entry.pgid > 1 && entry.pgid !== ownGroup) try { process.kill(-entry.pgid, "SIGKILL"); } catch {}
      }
    }
    await pause(20);
  }
  return [...seen];
}
