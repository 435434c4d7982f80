// Interface modules whose results hang on the web engine's own text and date
// tables, run inside the desktop's web view: WebKitGTK's grapheme segmenter,
// Unicode normalisation, script tables and locale date layouts are not
// Node's or Chromium's. The modules (and the highlight's table of cases) are
// bundled as they are and evaluated in the app's web view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { bundleForPage } from "../support/page_bundle.mjs";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const world = desktopWorld("web-engine");
let driver, session;

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  const script = await bundleForPage({
    "features/visibility/highlight.ts": ["highlightAnswer"],
    "features/visibility/highlight-cases.ts": ["HIGHLIGHT_CASES"],
    "features/publishing/section/month-grid.ts": ["dayKey"],
  }, "__modules");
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
