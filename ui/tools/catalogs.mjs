// Compiles the translation catalogs (src/i18n/locales/*.po) into the JSON
// catalogs the interface loads, keyed by our URL-safe message ids. Fails when
// the catalogs do not hold the same ids or a Vietnamese text is missing, so
// that no text ships untranslated.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const require = createRequire(import.meta.url);
const PO = require("pofile");
const { compileMessageOrThrow } = require("@lingui/message-utils/compileMessage");
const { messageId } = require("./message-id.cjs");

const root = fileURLToPath(new URL("..", import.meta.url));
const EXPLICIT_ID = "js-lingui-explicit-id";

// Returns Map id → {source, text} for one PO file.
export function readCatalog(file) {
  const po = PO.parse(readFileSync(file, "utf8"));
  const entries = new Map();
  for (const item of po.items) {
    if (item.obsolete) continue;
    const explicit = item.extractedComments.includes(EXPLICIT_ID) || item.flags[EXPLICIT_ID];
    const id = explicit ? item.msgid : messageId(item.msgid, item.msgctxt);
    entries.set(id, { source: item.msgid, text: item.msgstr[0] ?? "" });
  }
  return entries;
}

export function compileCatalogs(catalogs, sourceLocale = "en") {
  const problems = [];
  const locales = Object.keys(catalogs);
  for (const a of locales) {
    for (const b of locales) {
      for (const id of catalogs[a].keys()) {
        if (!catalogs[b].has(id)) problems.push(`${b} lacks ${id} ("${catalogs[a].get(id).source}") that ${a} has`);
      }
    }
  }
  const compiled = {};
  for (const locale of locales) {
    compiled[locale] = {};
    for (const [id, { source, text }] of [...catalogs[locale]].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0))) {
      let message = text;
      if (!message) {
        if (locale !== sourceLocale) problems.push(`${locale} has no translation of "${source}" (${id})`);
        message = source;
      }
      try {
        // Always the list of pieces: the runtime takes a bare text for an
        // uncompiled message.
        compiled[locale][id] = compileMessageOrThrow(message);
      } catch (e) {
        problems.push(`${locale} ${id}: ${e.message}`);
      }
    }
  }
  return { compiled, problems };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  // With --extract, first bring the catalogs up to date with the sources
  // (new texts arrive without a Vietnamese text and fail below).
  if (process.argv.includes("--extract")) {
    // Its worker threads get ten seconds to start by default, which a busy
    // machine doesn't always give them: a slow start isn't a failure.
    const env = { ...process.env, THREADS_WORKER_INIT_TIMEOUT: "600000" };
    const run = spawnSync(process.execPath, [path.join(root, "node_modules/@lingui/cli/dist/lingui.js"), "extract", "--clean"], { cwd: root, env, encoding: "utf8" });
    if (run.status !== 0) {
      console.error(run.stdout + run.stderr);
      process.exit(1);
    }
  }
  const dir = path.join(root, "src/i18n/locales");
  const catalogs = { en: readCatalog(path.join(dir, "en.po")), vi: readCatalog(path.join(dir, "vi.po")) };
  const { compiled, problems } = compileCatalogs(catalogs);
  if (problems.length) {
    console.error("catalogs: " + problems.join("\ncatalogs: "));
    process.exit(1);
  }
  for (const [locale, messages] of Object.entries(compiled)) {
    const out = path.join(root, "src/i18n/compiled", locale);
    mkdirSync(out, { recursive: true });
    writeFileSync(path.join(out, "messages.json"), JSON.stringify(messages) + "\n");
  }
}
