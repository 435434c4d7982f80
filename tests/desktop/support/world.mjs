// A desktop of a test file's own: runtime folder (so the app's one-instance
// socket is its alone), data folder, and a default web browser that only
// records the addresses it is handed.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { afterStopping, marked, markedPids, stopChild, stopProcesses } from "./processes.mjs";

export function desktopWorld(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `pellora-${name}-`));
  const apps = path.join(root, "xdg-data", "applications");
  const opened = path.join(root, "opened.log");
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(root, "xdg-config"), { recursive: true });
  fs.mkdirSync(path.join(root, "runtime"), { mode: 0o700 });
  const handler = path.join(root, "browser.sh");
  fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, "browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${handler} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(root, "xdg-config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=browser.desktop\nx-scheme-handler/http=browser.desktop\n");
  const runtime = path.join(root, "runtime");
  // Removed once the file's processes are gone, whatever the file's own end did.
  const remove = () => fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  afterStopping(remove);
  return {
    root,
    // Marked, so that even a process started with this environment alone
    // (a second start of the app) ends with the file.
    env: marked({
      PELLORA_DATA_DIR: path.join(root, "data"),
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: path.join(root, "xdg-data"),
      XDG_CONFIG_HOME: path.join(root, "xdg-config"),
    }),
    // The addresses the browser was given, oldest first.
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []),
    // Every process of this world: its driver, the app and all it started.
    pids: () => markedPids(`XDG_RUNTIME_DIR=${runtime}`),
    remove,
  };
}

// The processes of `binary` that this test file started with this runtime
// folder (the app, not its web or terminal processes).
export function appPids(binary, runtimeDir) {
  // The file's own cleanup may already have removed a program copied into
  // its world; the running one then reads as deleted, at the same path.
  let program = path.resolve(binary);
  try {
    program = fs.realpathSync(binary);
  } catch {}
  return markedPids(`XDG_RUNTIME_DIR=${runtimeDir}`).filter((pid) => {
    try {
      // A program file replaced while it runs reads as "… (deleted)".
      return fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, "") === program;
    } catch {
      return false;
    }
  });
}

export async function waitFor(check, what, tries = 100) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A JSON request to the development backend (or a stand-in of its kind),
// with the person's token when given; the answer's body, null when empty.
export async function backendApi(backend, method, route, token, body) {
  const response = await fetch(backend.base + route, {
    method,
    signal: AbortSignal.timeout(30000),
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return text ? JSON.parse(text) : null;
}

// The development backend beside the binary under test, on a free port, with
// the given arguments: {child, base}. Kill the child when done.
export const startBackend = (binary, args = []) => startTestServer(binary, "backend/pellora-dev-backend", args);

// The AI providers' stand-in beside the binary under test, as startBackend.
export const startProviderStandin = (binary, args = []) =>
  startTestServer(binary, "providers/pellora-provider-standin", args);

// The OAuth stand-in of the subscription sign-ins, as startBackend.
export const startOauthStandin = (binary, args = []) => startTestServer(binary, "oauth/pellora-oauth-standin", args);

async function startTestServer(binary, program, args) {
  const child = spawn(path.join(path.dirname(binary), "..", "testing", program), ["--port", "0", ...args],
    { env: marked(process.env), stdio: ["ignore", "pipe", "ignore"] });
  try {
    const line = await new Promise((resolve, reject) => {
      child.once("error", reject);
      child.once("exit", (code) => reject(new Error(`${program} ended (${code}) before it listened`)));
      setTimeout(() => reject(new Error(`${program} did not listen within 30 s`)), 30000).unref();
      createInterface({ input: child.stdout }).once("line", resolve);
    });
    return { child, base: line.replace(/^listening on /, "").trim() };
  } catch (error) {
    await stopChild(child);
    throw error;
  }
}

// Ends what a desktop test file started and waits until it has ended: the
// WebDriver session and driver, every process of the world (the app and its
// children, one that restarted itself too), then the backend; the world's
// folders go last.
export async function endDesktopRun({ session, driver, world, backend }) {
  try { await session?.delete(); } catch {}
  await driver?.stop();
  if (world) await stopProcesses(() => world.pids());
  await stopChild(backend?.child);
  world?.remove();
}
