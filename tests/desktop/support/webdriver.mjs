// A small WebDriver-classic client over fetch for driving the real pellora
// binary through WebKitWebDriver. Every request has a client-side time-out:
// a session the application can't start hangs the driver, it never fails.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import { beforeStopping, marked, stopChild, stopProcesses } from "./processes.mjs";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// `env`: the environment of the driver, which the application inherits.
// `args`: more driver options, such as --target=host:port to drive an app
// that is already running with its inspector server there. `stderr`: where
// the driver's and the application's error output goes (a file descriptor).
// `stop()` ends the driver and waits until it has.
export async function startDriver(env = process.env, args = [], stderr = "inherit") {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`, ...args], { env: marked(env), stdio: ["ignore", "ignore", "pipe"] });
  const base = `http://127.0.0.1:${port}`;
  drivers.set(base, watchErrorOutput(child, stderr));
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) });
      if (res.ok) return { base, pid: child.pid, stop: () => stopChild(child) };
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  await stopChild(child);
  throw new Error("WebKitWebDriver did not start");
}

// The driver hands each app it starts a port for the inspector server it
// then connects to, a port it found free a moment before. Anything else on
// the machine may take that port meanwhile; the app then starts without the
// server, says so on its error output, and the driver waits for it forever.
// The error output is passed on where it was asked to go, and watched for
// that line, so that the launch can be made again on another port.
const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server on ([^:\s]+:\d+): Error binding to address/;
const drivers = new Map();

function watchErrorOutput(child, destination) {
  const watch = { pid: child.pid, listeners: new Set() };
  let partial = "";
  child.stderr.on("data", (chunk) => {
    if (destination === "inherit") process.stderr.write(chunk);
    else if (typeof destination === "number") fs.writeSync(destination, chunk);
    const lines = (partial + chunk.toString("utf8")).split("\n");
    partial = lines.pop();
    for (const line of lines) {
      const address = INSPECTOR_PORT_TAKEN.exec(line)?.[1];
      if (address) for (const listener of watch.listeners) listener(address);
    }
  });
  return watch;
}

// Resolves with the inspector address once the driver at `base` reports an
// app started without its server there; `cancel()` stops listening.
function portTaken(base) {
  const watch = drivers.get(base);
  let cancel = () => {};
  const taken = new Promise((resolve) => {
    if (!watch) return;
    watch.listeners.add(resolve);
    cancel = () => watch.listeners.delete(resolve);
  });
  return { taken, cancel };
}

// The app the driver at `base` started with its inspector at `address`.
function appInspectedAt(base, address) {
  const driverPid = drivers.get(base)?.pid;
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) !== driverPid) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`WEBKIT_INSPECTOR_SERVER=${address}`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

// Sessions not yet ended: the file's end ends them first, so that each app
// quits as it does for a person before whatever is left is stopped.
const open = new Set();
beforeStopping(async () => {
  for (const session of open) try { await session.delete(); } catch {}
});

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, binary, args = ["--automation"]) {
    const body = {
      capabilities: {
        alwaysMatch: { browserName: "pellora", "webkitgtk:browserOptions": { binary, args } },
      },
    };
    // The driver answers once the app's window and page are up: beside six
    // other apps starting on a busy machine, that took over 30 s. An app
    // whose inspector port was taken under it is ended and started again,
    // on the port the driver picks next; the driver keeps waiting for the
    // first launch, so that request is left to its time-out.
    for (let launch = 1; ; launch++) {
      const { taken, cancel } = portTaken(base);
      const asked = request(base, "POST", "/session", body, 60000);
      const outcome = await Promise.race([asked.then((value) => ({ value })), taken.then((address) => ({ address }))]).finally(cancel);
      if (!outcome.address) {
        const session = new Session(base, outcome.value.sessionId);
        open.add(session);
        return session;
      }
      if (launch === 3) throw new Error(`POST /session: the app's inspector port was taken by another program ${launch} times`);
      asked.catch(() => {});
      await stopProcesses(() => appInspectedAt(base, outcome.address));
    }
  }

  // Room for a busy machine, where typing into a field has taken over 30 s;
  // the limit only tells a driver that hangs from one that is slow.
  command(method, path, body, timeout = 120000) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeout);
  }

  url() { return this.command("GET", "/url"); }
  title() { return this.command("GET", "/title"); }
  execute(script, args = []) { return this.command("POST", "/execute/sync", { script, args }); }
  // The script's last argument is the callback; it is wrapped so that a
  // rejected promise comes back as {error} instead of a time-out. Scripts
  // wait in the page for up to 20 s, and the driver runs them only once the
  // page has loaded (an app just started on a busy machine takes a while):
  // the answer may take longer than other commands'.
  executeAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: error instanceof Error ? String(error) : error }));`;
    return this.command("POST", "/execute/async", { script, args }, 60000);
  }
  async findElement(css) {
    const value = await this.command("POST", "/element", { using: "css selector", value: css });
    return Object.values(value)[0];
  }
  switchToFrame(element) {
    return this.command("POST", "/frame", { id: element ? { "element-6066-11e4-a52f-4d5c66e4a0c5": element } : null });
  }
  delete() {
    open.delete(this);
    return this.command("DELETE", "", undefined, 10000);
  }
}

async function request(base, method, path, body, timeout) {
  let res;
  try {
    res = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
  } catch (error) {
    // Says which command went unanswered, and where the test asked it.
    throw new Error(`${method} ${path}: ${error.name === "TimeoutError" ? `no answer within ${timeout} ms` : error.message}`);
  }
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}
