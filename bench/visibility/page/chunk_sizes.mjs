// Gzip sizes of the production interface's main chunk (the script the page
// starts with) and of the Visibility page's lazy chunk, and whether the
// chart library stays out of the chunks loaded before the page is opened.
//   node bench/visibility/page/chunk_sizes.mjs [dist folder, default ui/dist]
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const dist = path.resolve(process.argv[2] ?? "ui/dist");
const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
const entry = html.match(/<script type="module"[^>]*src="\/([^"]+)"/)?.[1];
assert.ok(entry, `no entry script in ${dist}/index.html`);
const assets = fs.readdirSync(path.join(dist, "assets"));
const visibility = assets.find((name) => /^VisibilityPage-.*\.js$/.test(name));
assert.ok(visibility, `no Visibility chunk in ${dist}/assets`);

const read = (file) => fs.readFileSync(path.join(dist, file));
const kb = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
// The chart library's own class names appear only in code that draws charts.
const charts = (code) => new Set(code.toString().match(/recharts-[a-z-]+/g) ?? []).size;

const main = read(entry);
const page = read(`assets/${visibility}`);
console.log(`main chunk ${entry}: ${kb(zlib.gzipSync(main, { level: 9 }).length)} gzip (${kb(main.length)}), chart library ${charts(main) ? "INSIDE" : "not inside"}`);
console.log(`Visibility chunk ${visibility}: ${kb(zlib.gzipSync(page, { level: 9 }).length)} gzip (${kb(page.length)}), chart library ${charts(page) ? "inside" : "not inside"}`);
// The chunks the entry preloads or imports come with the first paint too.
const eager = [...html.matchAll(/<link rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
const withCharts = [entry, ...eager].filter((file) => charts(read(file)) > 0);
console.log(`chunks of the first paint with the chart library: ${withCharts.length ? withCharts.join(", ") : "none"}`);
