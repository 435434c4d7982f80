// One busy loop per core while a test ends runs, as a person's machine
// often has beside the app: a process that forks and ends at once must not
// outrun an end that waits for a core. Marked, so that none outlives the file.
import { spawn } from "node:child_process";
import os from "node:os";
import { marked, stopChild } from "./processes.mjs";

export async function withBusyCores(work) {
  const loops = os.cpus().map(() =>
    spawn("/bin/bash", ["-c", "while :; do :; done"], { env: marked(process.env), stdio: "ignore" }));
  try {
    return await work();
  } finally {
    await Promise.all(loops.map((loop) => stopChild(loop)));
  }
}
