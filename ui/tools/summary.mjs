// Prints the suite's summary line from a Vitest JSON report.
import { readFileSync } from "node:fs";

let passed = 0;
let failed = 1;
try {
  const report = JSON.parse(readFileSync(process.argv[2], "utf8"));
  passed = report.numPassedTests;
  failed = report.numFailedTests + (report.success || report.numFailedTests ? 0 : 1);
} catch {
  // No report: the run itself failed.
}
console.log(`summary: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
