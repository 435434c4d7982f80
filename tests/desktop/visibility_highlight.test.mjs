// The mention highlighting of saved answers, run inside the desktop's own
// web engine: WebKitGTK's grapheme segmenter, Unicode normalisation and
// script tables are not Node's or Chromium's, and the highlight must split
// every answer the same way there. The interface module and its table of
// cases are bundled as they are and evaluated in the app's web view.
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
const world = desktopWorld("highlight");
let driver, session;

// One script that defines `__highlight` with the module's exports.
async function bundleHighlight() {
  const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "highlight-"));
  try {
    const entry = path.join(dir, "entry.ts");
    const from = (file) => JSON.stringify(path.join(ui, "src/features/visibility", file));
    fs.writeFileSync(entry, `export { highlightAnswer } from ${from("highlight.ts")};\nexport { HIGHLIGHT_CASES } from ${from("highlight-cases.ts")};\n`);
    const out = await build({
      configFile: false,
      root: dir,
      logLevel: "silent",
      build: { write: false, minify: false, target: "es2022", lib: { entry, formats: ["iife"], name: "__highlight" } },
    });
    return (Array.isArray(out) ? out[0] : out).output.find((chunk) => chunk.type === "chunk").code;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  const script = await bundleHighlight();
  driver = await startDriver({ ...process.env, ...world.env });
  session = await Session.create(driver.base, binary);
  await session.execute(`${script}\nwindow.__highlight = __highlight;`);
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
  const results = await session.execute(`return window.__highlight.HIGHLIGHT_CASES.map((c) => ({
    name: c.name, text: c.text, expected: c.pieces,
    got: window.__highlight.highlightAnswer(c.text, c.names, c.site || "", c.others || []),
  }));`);
  assert.ok(results.length > 10);
  for (const { name, text, expected, got } of results) {
    assert.deepEqual(got, expected, name);
    assert.equal(got.map((p) => p.text).join(""), text, name);
  }
});
