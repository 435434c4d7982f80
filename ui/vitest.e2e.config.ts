import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    globalSetup: ["e2e/support/preview.ts", "e2e/support/backend.ts"],
    // Generous: on a two-core CI machine a whole flow in a real browser can
    // take tens of seconds; a test that hangs still ends.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // A poll waits on a condition, not a pace: vitest's 1 s default ran out
    // under load while the browser was still drawing a list it had been sent.
    // The interval must be given with it: without one, polls followed each
    // other with no pause and the projects list never drew its answer.
    expect: { poll: { timeout: 15_000, interval: 50 } },
    maxWorkers: 2,
    // No second chance: a flow that fails once has a cause to fix, and a
    // retry would hide it.
    retry: 0,
  },
});
