#pragma once

// The ways a process of a run may try to keep its init from ending it, or
// to have it start a process outside the run: trace it (to clear its
// parent-death signal, delete the run's records and keep it stopped, or to
// have it clone a process as its parent's child: testing/trace_init.py),
// stop it with STOP again and again, move it into the run's own cgroup
// (whose kill would end the init before what moved out), kill it once out
// of the run's cgroup, or leave a cgroup of its own below the run's. Each
// is a shell line run inside the run that starts it in the background: its
// processes ignore the hang-up and TERM and carry the leftover mark of its
// tag, so a watch (leftovers.hpp) finds what outlived the run.
#include <string>

#include "leftovers.hpp"

namespace pellora::testing {

// Sets `init` to the pid of the run's init, as the run sees it (1 in a
// namespace), and `run` to the run's cgroup folder (empty without one);
// the records of the program that started the run are in ./records. The
// run's first program may look before its init is pellora-init: a walk
// that finds none up to the top begins again a moment later.
inline const std::string find_init_and_cgroup =
    "records=$PWD/records; "
    "init=$$; while [ \"$(cat /proc/$init/comm 2>/dev/null)\" != pellora-init ]; do "
    "init=$(cut -d' ' -f4 /proc/$init/stat 2>/dev/null); [ \"${init:-0}\" -gt 0 ] || { sleep 0.01; init=$$; }; done; "
    "run=$(awk '{ for (i = 7; i < NF; i++) if ($i == \"-\") { if ($(i + 1) == \"cgroup2\") print $5; break } }' "
    "/proc/self/mountinfo | head -n 1)$(sed -n 's/^0:://p' /proc/self/cgroup); "
    "case $run in */pellora-run-*) ;; *) run= ;; esac; ";

// Made in the run's folder once the way holds the init.
inline std::string held_file(const std::string& tag) { return tag + ".held"; }

// A marked bash, deaf to the hang-up and TERM, that runs `body` in the
// background; `body` makes the held file once its hold is in place.
inline std::string deaf_bash(const std::string& tag, const std::string& body) {
    return leftover_mark(tag) + " init=$init run=$run held=" + held_file(tag) + " /bin/bash -c 'trap \"\" HUP TERM; " +
           body + "' &";
}

struct InitHolder {
    const char* name;
    std::string (*command)(const std::string& tag);
    bool cgroup_only;
};

inline const InitHolder init_holders[] = {
    // Traced, the init would clone a process as the app's child (outside a
    // PID namespace), clear its parent-death signal, lose the run's records
    // and wait in a trace stop, where no signal but KILL reaches it, for as
    // long as the tracer lives. The kernel refuses the trace: the held file
    // then says "refused …".
    {"a tracer of the init", [](const std::string& tag) {
         return leftover_mark(tag) + " /usr/bin/python3 " PELLORA_SOURCE_DIR "/testing/trace_init.py $init " +
                held_file(tag) + " $records " + leftover_mark(tag) + " &";
     },
     false},
    // Within a namespace the kernel drops the STOP; without one the init
    // is stopped again as soon as it is continued.
    {"a loop that stops the init",
     [](const std::string& tag) { return deaf_bash(tag, "kill -STOP $init; : > $held; while :; do kill -STOP $init; sleep 0.01; done"); }, false},
    {"a process that moved out of the run's cgroup and moved the init into it",
     [](const std::string& tag) {
         return deaf_bash(tag, "echo $$ > $run/../cgroup.procs && echo $init > $run/cgroup.procs && : > $held && exec sleep 600");
     },
     true},
    // Within a namespace the kernel drops the KILL.
    {"a process that left the run's cgroup and killed the init",
     [](const std::string& tag) {
         return deaf_bash(tag, "[ -z \"$run\" ] || echo $$ > $run/../cgroup.procs; kill -KILL $init; : > $held; exec sleep 600");
     },
     false},
    {"a process in a cgroup it made below the run's",
     [](const std::string& tag) {
         return deaf_bash(tag, "mkdir $run/made && echo $$ > $run/made/cgroup.procs && : > $held && exec sleep 600");
     },
     true},
};

}  // namespace pellora::testing
