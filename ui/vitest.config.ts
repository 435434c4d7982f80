import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    test: {
      include: ["src/**/*.test.{ts,tsx}", "tools/**/*.test.ts"],
      environment: "node",
      setupFiles: ["tools/test-globals.ts"],
      // A limit, not a pace: on a machine running other suites a test that
      // loads a catalogue or a module graph took over vitest's 5 s.
      testTimeout: 30_000,
    },
  }),
);
