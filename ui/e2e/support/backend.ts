// Starts the development backend for the whole run, with one seeded account.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    backendUrl: string;
  }
}

export function binary(): string {
  const root = fileURLToPath(new URL("../../..", import.meta.url));
  const build = process.env.PELLORA_BUILD_DIR ?? "build";
  const candidates = [process.env.PELLORA_DEV_BACKEND, `${build.startsWith("/") ? "" : root}${build}/testing/backend/pellora-dev-backend`];
  const found = candidates.find((c) => c && existsSync(c));
  if (!found) throw new Error(`no development backend at ${candidates.filter(Boolean).join(" or ")}: build the native tree first`);
  return found;
}

export default async function setup(project: TestProject) {
  const child = spawn(binary(), ["--port", "0"], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise<string>((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the development backend ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  const url = line.replace(/^listening on /, "").trim();
  if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(url)) throw new Error(`unexpected first line: ${line}`);
  project.provide("backendUrl", url);
  return () => {
    child.kill("SIGTERM");
  };
}

// A development backend of a test file's own, so that no other file's reset
// reaches its records; stopped by killing the child.
export async function ownBackend(): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(binary(), ["--port", "0"], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise<string>((resolve, reject) => {
    child.once("error", reject);
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  return { child, url: line.replace(/^listening on /, "").trim() };
}

// One JSON request to a development backend, with a bearer when one is given;
// the answer's body parsed (null when empty) beside its text.
export async function callBackend(api: string, method: string, path: string, body?: unknown, bearer = "") {
  const response = await fetch(api + path, {
    method,
    headers: { "Content-Type": "application/json", ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null, bytes: text };
}
