import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    globalSetup: ["e2e/preview.ts", "e2e/backend.ts"],
    // Generous: on a two-core CI machine a whole flow in a real browser can
    // take tens of seconds; a test that hangs still ends.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
    // No second chance: a flow that fails once has a cause to fix, and a
    // retry would hide it.
    retry: 0,
  },
});
