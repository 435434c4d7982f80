// Interface modules bundled, as they are, into one script that defines a
// global with their exports, to be evaluated in the app's web view.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

// `exports` maps a module's path under ui/src to the names it hands over:
// { "features/visibility/highlight.ts": ["highlightAnswer"] }.
export async function bundleForPage(exports, name, { minify = false } = {}) {
  const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-bundle-"));
  try {
    const entry = path.join(dir, "entry.ts");
    const lines = Object.entries(exports).map(
      ([file, names]) => `export { ${names.join(", ")} } from ${JSON.stringify(path.join(ui, "src", file))};\n`,
    );
    fs.writeFileSync(entry, lines.join(""));
    const out = await build({
      configFile: false,
      root: dir,
      logLevel: "silent",
      build: { write: false, minify, target: "es2022", lib: { entry, formats: ["iife"], name } },
    });
    return (Array.isArray(out) ? out[0] : out).output.find((chunk) => chunk.type === "chunk").code;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
