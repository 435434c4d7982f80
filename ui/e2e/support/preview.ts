// Serves the e2e build on a free loopback port for the whole run.
import { preview } from "vite";
import type { TestProject } from "vitest/node";
import { fileURLToPath } from "node:url";

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const server = await preview({
    root: fileURLToPath(new URL("../..", import.meta.url)),
    mode: "e2e",
    logLevel: "error",
    // Trees building side by side keep their own e2e build.
    ...(process.env.PELLORA_E2E_DIST ? { build: { outDir: process.env.PELLORA_E2E_DIST } } : {}),
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const url = server.resolvedUrls?.local[0];
  if (!url) throw new Error("the preview server has no address");
  project.provide("baseUrl", url.replace(/\/$/, ""));
  return async () => {
    await server.close();
  };
}
