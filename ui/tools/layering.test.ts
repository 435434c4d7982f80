import { describe, expect, it } from "vitest";
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { findCircle, importGraph, type ImportGraph } from "./import-circles";

const cwd = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd });

describe("layering", () => {
  // Linting every source takes seconds, and many more on a busy machine.
  it("the interface sources keep to their layers", async () => {
    const results = await eslint.lintFiles(["src"]);
    const problems = results.flatMap((r) => r.messages.map((m) => `${r.filePath}:${m.line} ${m.message}`));
    expect(problems).toEqual([]);
  }, 120_000);

  it.each([
    ["src/api/probe.ts", 'import { useState } from "react";'],
    ["src/data/probe.ts", 'import { Checkbox } from "@radix-ui/react-checkbox";'],
    ["src/data/db/probe.ts", 'import { Button } from "../../kit/Button";'],
    ["src/kit/probe.tsx", 'import { Overview } from "../features/projects/Overview";'],
    ["src/kit/forms/probe.tsx", 'import { App } from "@/app/App";'],
  ])("refuses %s importing across layers", async (filePath, code) => {
    const [result] = await eslint.lintText(code, { filePath });
    expect(result?.messages.map((m) => m.ruleId)).toContain("no-restricted-imports");
  });

  it("lets a screen-level module import the kit and React", async () => {
    const [result] = await eslint.lintText('import { useState } from "react";\nimport { Button } from "../../kit/Button";', {
      filePath: "src/features/projects/probe.tsx",
    });
    expect(result?.messages).toEqual([]);
  });
});

describe("import circles", () => {
  it("the interface sources import each other without a circle", () => {
    expect(findCircle(importGraph(`${cwd}/src`))).toBeUndefined();
  });

  const graph = (edges: Record<string, string[]>): ImportGraph => new Map(Object.entries(edges));
  it.each([
    ["a registry and its sheet", { "sheets.tsx": ["Sheet.tsx"], "Sheet.tsx": ["sheets.tsx"] }, ["Sheet.tsx", "sheets.tsx", "Sheet.tsx"]],
    ["a longer way round", { "a.ts": ["b.ts"], "b.ts": ["c.ts"], "c.ts": ["d.ts"], "d.ts": ["b.ts"] }, ["b.ts", "c.ts", "d.ts", "b.ts"]],
    ["a module importing itself", { "a.ts": ["a.ts"] }, ["a.ts", "a.ts"]],
    ["a shared module reached twice", { "a.ts": ["b.ts", "c.ts"], "b.ts": ["c.ts"], "c.ts": [] }, undefined],
  ])("finds %s", (_, edges, circle) => {
    expect(findCircle(graph(edges))).toEqual(circle);
  });
});
