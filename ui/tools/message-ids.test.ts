import { describe, expect, it } from "vitest";
import { createRequire } from "node:module";
import { transformAsync } from "@babel/core";
import { fileURLToPath } from "node:url";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(import.meta.url);
const { messageId } = require("./message-id.cjs") as { messageId: (m: string, c?: string) => string };
const { compileCatalogs, readCatalog } = (await import("./catalogs.mjs")) as {
  readCatalog: (file: string) => Map<string, { source: string; text: string }>;
  compileCatalogs: (c: Record<string, Map<string, { source: string; text: string }>>) => { compiled: Record<string, Record<string, unknown>>; problems: string[] };
};

// Expected values computed independently (SHA-256, URL-safe Base64).
const KNOWN: [message: string, context: string, id: string][] = [
  ["Loading…", "", "Pwqkdw"],
  ["Projects", "", "-0B-ue"], // standard Base64 gives "+0B+ue"
  ["Remove", "", "t_YqKh"], // standard Base64 gives "t/YqKh"
  ["Open", "menu", "q423jp"],
];

describe("message ids", () => {
  it.each(KNOWN)("%s (context %j) has id %s", (message, context, id) => {
    expect(messageId(message, context)).toBe(id);
  });

  it("the macro transform writes URL-safe ids", async () => {
    const source = `
      import { t } from "@lingui/core/macro";
      import { Trans } from "@lingui/react/macro";
      export const a = t\`Projects\`;
      export const b = t({ message: "Open", context: "menu" });
      export const C = () => <Trans>Remove</Trans>;
    `;
    const out = await transformAsync(source, {
      filename: "sample.tsx",
      babelrc: false,
      configFile: false,
      presets: [],
      parserOpts: { plugins: ["jsx", "typescript"] },
      plugins: ["@lingui/babel-plugin-lingui-macro", fileURLToPath(new URL("./urlsafe-message-ids.cjs", import.meta.url))],
    });
    const code = out?.code ?? "";
    expect(code).toContain('"-0B-ue"');
    expect(code).toContain('"t_YqKh"');
    expect(code).toContain('"q423jp"');
    expect(code).not.toMatch(/"[A-Za-z0-9+/]*[+/][A-Za-z0-9+/]*"/);
  });
});

describe("catalog compile", () => {
  const entry = (source: string, text: string) => ({ source, text });

  it("compiles both catalogs into pieces keyed by id", () => {
    const en = new Map([[messageId("{n} min"), entry("{n} min", "{n} min")], [messageId("Projects"), entry("Projects", "Projects")]]);
    const vi = new Map([[messageId("{n} min"), entry("{n} min", "{n} phút")], [messageId("Projects"), entry("Projects", "Dự án")]]);
    const { compiled, problems } = compileCatalogs({ en, vi });
    expect(problems).toEqual([]);
    expect(compiled.vi).toEqual({ "-0B-ue": ["Dự án"], [messageId("{n} min")]: [["n"], " phút"] });
  });

  it("reads text ids from the English text and context, dotted ids as written", () => {
    const file = join(mkdtempSync(join(tmpdir(), "po-")), "vi.po");
    writeFileSync(
      file,
      [
        'msgid ""',
        'msgstr ""',
        "",
        'msgctxt "menu"',
        'msgid "Open"',
        'msgstr "Mở"',
        "",
        "#. js-lingui-explicit-id",
        'msgid "updates.error.signature"',
        'msgstr "Chữ ký của bản cập nhật không đúng."',
        "",
      ].join("\n"),
    );
    expect([...readCatalog(file)]).toEqual([
      ["q423jp", { source: "Open", text: "Mở" }],
      ["updates.error.signature", { source: "updates.error.signature", text: "Chữ ký của bản cập nhật không đúng." }],
    ]);
  });

  it("fails when a catalog lacks an id of the other or a translation is empty", () => {
    const en = new Map([[messageId("A"), entry("A", "A")], [messageId("B"), entry("B", "B")]]);
    const vi = new Map([[messageId("A"), entry("A", "")], [messageId("C"), entry("C", "C-vi")]]);
    const { problems } = compileCatalogs({ en, vi });
    expect(problems.join("\n")).toMatch(/vi lacks .*"B"/);
    expect(problems.join("\n")).toMatch(/en lacks .*"C"/);
    expect(problems.join("\n")).toMatch(/vi has no translation of "A"/);
  });
});
