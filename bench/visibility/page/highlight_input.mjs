// The answer the highlighting bench marks up, and the interface's
// highlighting module bundled into one script for the app's web view.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../../ui/", import.meta.url));

// About 4,000 characters of an assistant's answer naming the product five
// ways, ten other shops, its site and numbered sources, with some
// full-width letters, Japanese and an emoji with a skin-tone modifier.
export function highlightInput() {
  const names = ["Acme Tea", "AcmeTea Club", "Acme Leaf", "AT-42", "アクメ茶"];
  const others = ["Leaf Co", "Brew House", "Kettle & Co", "Steep Shop", "Cup Works", "Tea Forge", "Pot Lane", "OolongHub", "Matcha-Go", "Chai 24"];
  const lines = [
    "For an office, Acme Tea [1] and Leaf Co are the names most buyers meet first. ",
    "Brew House sells larger tins, while the AcmeTea Club sends a monthly box 👍🏽Acme Leaf. ",
    "Ａｃｍｅ Ｔｅａ ships overnight; Kettle & Co and Steep Shop take two days [2]. ",
    "Prices at acmetea.example start lower than at Cup Works or Tea Forge [12]. ",
    "日本ではアクメ茶が人気で、Pot Lane も知られています。 ",
    "OolongHub and Matcha-Go stock rarer leaves; Chai 24 suits spiced blends [1234]. ",
    "Teams that brew AT-42 say it keeps well, and acme tea buyers reorder often. ",
  ];
  let text = "";
  for (let i = 0; text.length < 4000; i++) text += lines[i % lines.length];
  return { text: text.slice(0, 4000), names, site: "acmetea.example", others };
}

// One script that defines `__highlight` with the module's exports.
export async function bundleHighlight() {
  const { build } = await import(createRequire(path.join(ui, "package.json")).resolve("vite"));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "highlight-bench-"));
  try {
    const entry = path.join(dir, "entry.ts");
    fs.writeFileSync(entry, `export { highlightAnswer } from ${JSON.stringify(path.join(ui, "src/features/visibility/highlight.ts"))};\n`);
    const out = await build({
      configFile: false,
      root: dir,
      logLevel: "silent",
      build: { write: false, minify: true, target: "es2022", lib: { entry, formats: ["iife"], name: "__highlight" } },
    });
    return (Array.isArray(out) ? out[0] : out).output.find((chunk) => chunk.type === "chunk").code;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
