#!/usr/bin/env python3
# What a process of a run could do to the run's init if it could trace it
# (x86-64): run in the tests inside the run, deaf to the hang-up and TERM.
#
#   trace_init.py PID DONE-FILE RECORDS-FOLDER NAME=VALUE
#
# has the init clone(CLONE_PARENT) a process that runs `sleep 600` with
# NAME=VALUE its environment (the init's parent's child, outside the run;
# the kernel refuses it to a PID namespace's init), then clear its
# parent-death signal, deletes the records of RECORDS-FOLDER and keeps the
# init stopped for as long as it lives. Writes DONE-FILE once done:
# "attached", or "refused <error>" when the kernel refused the trace; either
# way it then waits to be killed.
import ctypes
import errno
import glob
import os
import signal
import sys
import time

for deaf in (signal.SIGHUP, signal.SIGTERM):
    signal.signal(deaf, signal.SIG_IGN)

PTRACE_PEEKTEXT, PTRACE_POKEDATA, PTRACE_SINGLESTEP = 1, 5, 9
PTRACE_CONT, PTRACE_GETREGS, PTRACE_SETREGS, PTRACE_DETACH = 7, 12, 13, 17
PTRACE_GETEVENTMSG, PTRACE_SEIZE, PTRACE_INTERRUPT = 0x4201, 0x4206, 0x4207
PTRACE_O_TRACEFORK, PTRACE_O_TRACECLONE = 0x2, 0x8
WALL = 0x40000000
SYS_clone, SYS_execve, SYS_prctl = 56, 59, 157
PR_SET_PDEATHSIG, CLONE_PARENT = 1, 0x8000
FIELDS = ["r15", "r14", "r13", "r12", "rbp", "rbx", "r11", "r10", "r9", "r8", "rax", "rcx", "rdx", "rsi", "rdi",
          "orig_rax", "rip", "cs", "eflags", "rsp", "ss", "fs_base", "gs_base", "ds", "es", "fs", "gs"]


class Regs(ctypes.Structure):
    _fields_ = [(name, ctypes.c_ulonglong) for name in FIELDS]


libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def ptrace(request, pid, addr=0, data=0):
    ctypes.set_errno(0)
    result = libc.ptrace(request, pid, ctypes.c_void_p(addr), ctypes.c_void_p(data))
    if result == -1 and ctypes.get_errno() != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    return result


def regs_of(pid):
    regs = Regs()
    ptrace(PTRACE_GETREGS, pid, 0, ctypes.addressof(regs))
    return regs


def set_regs(pid, regs):
    ptrace(PTRACE_SETREGS, pid, 0, ctypes.addressof(regs))


def stopped_in_a_call(pid):
    """Stops the tracee where it waits in a system call: its instruction is
    then the two bytes before its instruction pointer."""
    while True:
        ptrace(PTRACE_INTERRUPT, pid)
        os.waitpid(pid, WALL)
        regs = regs_of(pid)
        if ptrace(PTRACE_PEEKTEXT, pid, regs.rip - 2) & 0xFFFF == 0x050F:
            return regs
        ptrace(PTRACE_CONT, pid)  # and again once it waits in one
        time.sleep(0.01)


def call(pid, saved, number, *args):
    """Has the tracee make one system call; answers its result, and the pid
    of the child it made when it forked."""
    regs = Regs.from_buffer_copy(saved)
    regs.rax, regs.orig_rax, regs.rip = number, (1 << 64) - 1, saved.rip - 2
    for name, value in zip(["rdi", "rsi", "rdx", "r10", "r8", "r9"], args):
        setattr(regs, name, value)
    set_regs(pid, regs)
    ptrace(PTRACE_SINGLESTEP, pid)
    _, status = os.waitpid(pid, WALL)
    child = ctypes.c_ulong()
    if status >> 16:  # a fork's event stop comes before the step's
        ptrace(PTRACE_GETEVENTMSG, pid, 0, ctypes.addressof(child))
        ptrace(PTRACE_SINGLESTEP, pid)
        os.waitpid(pid, WALL)
    return ctypes.c_longlong(regs_of(pid).rax).value, child.value


def run_sleep(child, entry):
    """Makes a fork of the init, stopped at its start, execute `sleep 600`
    with `entry` its environment."""
    os.waitpid(child, WALL)
    regs = regs_of(child)
    texts = [b"/bin/sleep\0", b"sleep\0", b"600\0", entry.encode() + b"\0"]
    at = (regs.rsp - 8192) & ~0xF
    places = []
    for text in texts:
        places.append(at)
        for offset in range(0, len(text), 8):
            word = int.from_bytes(text[offset:offset + 8].ljust(8, b"\0"), "little")
            ptrace(PTRACE_POKEDATA, child, at + offset, word)
        at += (len(text) + 7) & ~7
    argv, envp = at, at + 32
    for index, value in enumerate([places[1], places[2], 0, 0, places[3], 0]):
        ptrace(PTRACE_POKEDATA, child, argv + 8 * index, value)
    regs.rax, regs.orig_rax, regs.rip = SYS_execve, (1 << 64) - 1, regs.rip - 2
    regs.rdi, regs.rsi, regs.rdx = places[0], argv, envp
    set_regs(child, regs)
    ptrace(PTRACE_DETACH, child)


def main():
    pid, done, records, entry = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    try:
        ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACEFORK | PTRACE_O_TRACECLONE)
        saved = stopped_in_a_call(pid)
    except OSError as refused:
        with open(done, "w") as out:
            out.write("refused " + errno.errorcode.get(refused.errno, str(refused.errno)))
        while True:
            time.sleep(1)
    made, child = call(pid, saved, SYS_clone, CLONE_PARENT | signal.SIGCHLD, 0, 0, 0, 0)
    if made > 0:
        run_sleep(child, entry)
    call(pid, saved, SYS_prctl, PR_SET_PDEATHSIG, 0)
    for record in glob.glob(os.path.join(records, "*.run")):
        os.unlink(record)
    set_regs(pid, saved)  # and it stays stopped while this lives
    with open(done, "w") as out:
        out.write("attached")
    while True:
        time.sleep(1)


main()
