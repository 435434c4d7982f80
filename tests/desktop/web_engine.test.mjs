// Interface modules whose results hang on the web engine's own text and date
// tables, run inside the desktop's web view: WebKitGTK's grapheme segmenter,
// Unicode normalisation, script tables and locale date layouts are not
// Node's or Chromium's. The modules (and the highlight's table of cases) are
// bundled as they are and evaluated in the app's web view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startDriver, Session } from "./webdriver.mjs";
import { desktopWorld } from "./world.mjs";

const binary = process.env.PELLORA_BIN;
const ui = fileURLToPath(new URL("../../ui/", import.meta.url));
const world = desktopWorld("web-engine");
let driver, session;

// One script that defines `__modules` with the modules' exports.
async function bundleModules() {
  const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "web-engine-"));
  try {
    const entry = path.join(dir, "entry.ts");
    const from = (file) => JSON.stringify(path.join(ui, "src/features", file));
    fs.writeFileSync(
      entry,
      `export { highlightAnswer } from ${from("visibility/highlight.ts")};\n` +
        `export { HIGHLIGHT_CASES } from ${from("visibility/highlight-cases.ts")};\n` +
        `export { dayKey } from ${from("publishing/section/month-grid.ts")};\n`,
    );
    const out = await build({
      configFile: false,
      root: dir,
      logLevel: "silent",
      build: { write: false, minify: false, target: "es2022", lib: { entry, formats: ["iife"], name: "__modules" } },
    });
    return (Array.isArray(out) ? out[0] : out).output.find((chunk) => chunk.type === "chunk").code;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  const script = await bundleModules();
  driver = await startDriver({ ...process.env, ...world.env });
  session = await Session.create(driver.base, binary);
  await session.execute(`${script}\nwindow.__modules = __modules;`);
});

after(async () => {
  try { await session?.delete(); } catch {}
  driver?.stop();
  world.remove();
});

test("the web view segments graphemes itself rather than by code point", async () => {
  const clusters = await session.execute(`return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment("👍🏽e\\u0301🇻🇳")].map((s) => s.segment);`);
  assert.deepEqual(clusters, ["👍🏽", "e\u0301", "🇻🇳"]);
});

test("every answer splits into the same pieces as in the unit tests, and the pieces give the answer back", async () => {
  const results = await session.execute(`return window.__modules.HIGHLIGHT_CASES.map((c) => ({
    name: c.name, text: c.text, expected: c.pieces,
    got: window.__modules.highlightAnswer(c.text, c.names, c.site || "", c.others || []),
  }));`);
  assert.ok(results.length > 10);
  for (const { name, text, expected, got } of results) {
    assert.deepEqual(got, expected, name);
    assert.equal(got.map((p) => p.text).join(""), text, name);
  }
});

test("the calendar puts an instant on its day in the zone", async () => {
  const keys = await session.execute(`return [
    [Date.UTC(2026, 1, 28, 23, 30), "Europe/Berlin"],
    [Date.UTC(2026, 11, 15, 12, 0), "UTC"],
    [Date.UTC(2026, 0, 31, 15, 0), "Asia/Tokyo"],
    [Date.UTC(2023, 9, 1, 4, 30), "America/Asuncion"],
  ].map(([instant, zone]) => window.__modules.dayKey(instant, zone));`);
  assert.deepEqual(keys, ["2026-03-01", "2026-12-15", "2026-02-01", "2023-10-01"]);
});
