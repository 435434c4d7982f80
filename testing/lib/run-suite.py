#!/usr/bin/python3
"""Runs one test suite, then names and ends every process it left.

Usage: run-suite.py --mark MARK --left FILE -- SUITE [ARG...]

What a suite starts stays findable once it is over, whatever it did to its
environment, session or parents: this process is a subreaper (an orphan comes
here, not to the machine's init), the suite runs in a cgroup v2 folder of its
own where one can be made (nothing leaves it unless root moves it), and every
process carries the run's mark in its environment unless it empties it (a
run's init does). Once the suite has ended and what it ended has had a few
seconds to go, each process found one of these ways, and each cgroup folder
left below the suite's, is added to FILE, one line each after the suite's
name, then ended and removed. Exits with the suite's status.
"""
import argparse
import ctypes
import os
import pwd
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
# What outlived the suite gets this long to be gone once killed; a process
# the kernel holds (state D) may outlast it, and is named as such.
END_LIMIT_S = 30
# What a suite's last moments ended may still be on its way out once the
# suite has: xvfb-run stops its X server without waiting for it, bash
# doesn't wait for a process substitution, a stopped app's web process
# ends once it sees its app gone. Each gets this long to end on its own
# before it counts as left.
SETTLE_S = 10


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def own_cgroup_folder():
    """This process's folder in the cgroup v2 hierarchy, if one is mounted."""
    point = None
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            after = fields.index("-")
            if fields[after + 1] == "cgroup2":
                point = fields[4]
                break
    if point is None:
        return None
    with open("/proc/self/cgroup") as groups:
        for line in groups:
            if line.startswith("0::"):
                return os.path.join(point, line[3:].strip().lstrip("/"))
    return None


def make_suite_cgroup(name):
    """A folder of its own for the suite below this process's, or None."""
    try:
        own = own_cgroup_folder()
        if own is None:
            return None
        folder = os.path.join(own, f"pellora-suite-{name}-{os.getpid()}")
        os.mkdir(folder)
        return folder
    except OSError:
        return None


def read_stat(pid):
    """(parent, state, threads, user) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[1]), fields[0].decode(), int(fields[17]), os.stat(f"/proc/{pid}").st_uid
    except (OSError, IndexError, ValueError):
        return None


def ended(stat):
    # A zombie whose other threads run on has not ended.
    return stat is None or (stat[1] in ("Z", "X") and stat[2] <= 1)


def all_processes():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat is not None:
                table[int(entry)] = stat
    return table


def cgroup_members(folder):
    pids, folders = set(), []
    for path, _, _ in os.walk(folder, topdown=False):
        folders.append(path)
        try:
            with open(os.path.join(path, "cgroup.procs")) as procs:
                pids.update(int(line) for line in procs if line.strip())
        except OSError:
            pass
    return pids, folders


def carries_mark(pid, wanted):
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return wanted in environ.read().split(b"\0")
    except OSError:
        return False


def look(mark, folder):
    """pid -> how it was found, for every process of the suite running now."""
    me = os.getpid()
    table = all_processes()
    children = {}
    for pid, stat in table.items():
        children.setdefault(stat[0], []).append(pid)
    # This process's own line of parents runs with the mark too.
    ours, pid = {me}, me
    while pid in table and table[pid][0] not in ours and table[pid][0] > 0:
        pid = table[pid][0]
        ours.add(pid)
    found = {}
    below, waiting = set(), [me]
    while waiting:
        for child in children.get(waiting.pop(), []):
            if child not in below:
                below.add(child)
                waiting.append(child)
    for pid in below:
        found[pid] = "below the suite"
    if folder:
        for pid in cgroup_members(folder)[0]:
            found.setdefault(pid, "in the suite's cgroup")
    wanted = ("TESTS_RUN_MARK=" + mark).encode()
    for pid in table:
        if pid not in found and pid not in ours and carries_mark(pid, wanted):
            found[pid] = "with the run's mark"
    return {pid: how for pid, how in found.items() if pid not in ours and not ended(table.get(pid))}


def left_processes(mark, folder, looks=5):
    """pid -> what it is, for what any of a few looks a moment apart found:
    a chain that forks and exits may be between its members at any one."""
    found = {}
    for number in range(looks):
        if number:
            time.sleep(0.1)
        reap_adopted()
        for pid, how in look(mark, folder).items():
            if pid not in found:
                found[pid] = describe(pid, how)
    return found


def settled_leftovers(mark, folder):
    """What the suite left that hasn't ended on its own within SETTLE_S."""
    deadline = time.monotonic() + SETTLE_S
    while True:
        left = left_processes(mark, folder)
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.2)


def describe(pid, how):
    stat = read_stat(pid)
    if stat is None:
        return f"pid {pid} ({how}): ended as it was looked at"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            command = " ".join(cmdline.read().replace(b"\0", b" ").decode(errors="replace").split())
        if not command:
            with open(f"/proc/{pid}/comm") as comm:
                command = "[" + comm.read().strip() + "]"
    except OSError:
        command = "[ended as it was looked at]"
    try:
        user = pwd.getpwuid(stat[3]).pw_name
    except KeyError:
        user = str(stat[3])
    return f"pid {pid} ({user}, state {stat[1]}, {how}): {command[:200]}"


def reap_adopted():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def signal_each(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except OSError:
            pass


def end_processes(mark, folder):
    """Ends what is left: the cgroup's at once; the rest stopped as found,
    and killed once a look finds nothing new, so that a chain that forks and
    exits can't outrun it. Answers what is still there at the limit."""
    deadline = time.monotonic() + END_LIMIT_S
    if folder:
        try:
            with open(os.path.join(folder, "cgroup.kill"), "w") as kill:
                kill.write("1")
        except OSError:
            pass
    stopped = set()
    while time.monotonic() < deadline:
        reap_adopted()
        now = look(mark, folder)
        if not now:
            if not left_processes(mark, folder):
                return {}
            continue
        new = set(now) - stopped
        signal_each(new, signal.SIGSTOP)
        stopped |= new
        if not new:
            signal_each(now, signal.SIGKILL)
            time.sleep(0.1)
    return left_processes(mark, folder)


def remove_cgroups(folder):
    """Removes the suite's folder, answering the folders that were left in it."""
    if not folder:
        return []
    deadline = time.monotonic() + END_LIMIT_S
    _, folders = cgroup_members(folder)
    left = [path for path in folders if path != folder]
    for path in folders:  # deepest first
        while True:
            try:
                os.rmdir(path)
                break
            except FileNotFoundError:
                break
            except OSError:
                # Populated until its last process is gone from the kernel.
                if time.monotonic() > deadline:
                    break
                reap_adopted()
                time.sleep(0.1)
    return left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mark", required=True)
    parser.add_argument("--left", required=True)
    parser.add_argument("suite", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    suite = args.suite[1:] if args.suite[:1] == ["--"] else args.suite
    if not become_subreaper():
        print("run-suite: can't adopt the suite's orphans; what they leave is found by its mark alone", file=sys.stderr)
    name = os.path.basename(suite[0])
    folder = make_suite_cgroup(name)
    sys.stdout.flush()
    child = os.fork()
    if child == 0:
        if folder:
            try:
                with open(os.path.join(folder, "cgroup.procs"), "w") as procs:
                    procs.write(str(os.getpid()))
            except OSError:
                pass
        os.execvp(suite[0], suite)
    # An interrupt is the suite's: this process ends what it leaves, then
    # ends as the suite did, so that the run of all suites stops too.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == child:
            break

    left = settled_leftovers(args.mark, folder)
    lines = [left[pid] for pid in sorted(left)]
    held = end_processes(args.mark, folder) if left else {}
    lines += [f"still there {END_LIMIT_S} s after it was killed (the kernel holds it): {held[pid]}" for pid in sorted(held)]
    lines += [f"cgroup left: {path}" for path in remove_cgroups(folder)]
    if lines:
        with open(args.left, "a") as out:
            out.write("".join(f"{name}: {line}\n" for line in lines))

    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
