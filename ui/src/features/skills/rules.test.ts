import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { correctedName, exportFileName, groupRows, instructionsDigest, sizeText, splitFrontMatter, summaryLine, taintHosts } from "./rules";
import type { ScopeInstructions, SkillEntry, SkippedEntry } from "./types";

beforeAll(() => i18n.activate("en"));

const skill = (name: string, origin: SkillEntry["origin"], extra: Partial<SkillEntry> = {}): SkillEntry => ({
  name,
  origin,
  description: "",
  off: false,
  hidden: false,
  manual: false,
  argumentHint: null,
  replaces: null,
  dir: `/${origin}/${name}`,
  ...extra,
});
const skipped = (name: string, origin: SkippedEntry["origin"]): SkippedEntry => ({ name, origin, why: "no SKILL.md", dir: "" });
const instructions = (project: string, personal: string): ScopeInstructions[] => [
  { scope: "personal", path: "", text: personal, chars: personal.length, cap: 8000 },
  { scope: "project", path: "", text: project, chars: project.length, cap: 8000 },
];

describe("skill names", () => {
  it.each([
    ["Launch Post", "launch-post"],
    ["  my__skill  ", "my-skill"],
    ["Ünïcode & stuff!", "ncode-stuff"],
    ["--a---b--", "a-b"],
    ["!!!", ""],
    [`${"a".repeat(63)} b`, "a".repeat(63)],
  ])("%j is corrected to %j", (typed, fixed) => {
    expect(correctedName(typed)).toBe(fixed);
  });

  it.each([
    ["Acme Tea", "acme-tea-agent-config.zip"],
    ["☕", "pellora-agent-config.zip"],
    [null, "pellora-agent-config.zip"],
  ])("exporting %j offers %j", (project, file) => {
    expect(exportFileName(project)).toBe(file);
  });
});

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1,023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1,024 KB"],
    [5 * 1024 * 1024 + 300 * 1024, "5.3 MB"],
    [3 * 1024 ** 3, "3 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes, "en")).toBe(text);
  });
});

describe("card summary", () => {
  it.each([
    ["built-in only", [skill("a", "builtin"), skill("b", "builtin")], [], instructions("", ""), "2 built-in skills · no instructions yet"],
    ["one built-in", [skill("a", "builtin")], [], instructions("", " x "), "1 built-in skill · instructions for all projects"],
    [
      "own skills, off and not loaded",
      [skill("a", "project"), skill("b", "personal", { off: true }), skill("a", "builtin", { hidden: true })],
      [skipped("c", "project")],
      instructions("rules", ""),
      "1 skill on, 1 off, 1 not loaded · instructions for this project",
    ],
    ["nothing on", [skill("a", "project", { off: true })], [], instructions("x", "y"), "0 skills on, 1 off · instructions for this project and for all"],
    ["only a folder that didn't load", [], [skipped("c", "personal")], instructions("\n", ""), "0 skills on, 1 not loaded · no instructions yet"],
  ])("%s", (_, skills, skippedList, scopes, line) => {
    expect(summaryLine({ skills, skipped: skippedList, instructions: scopes })).toBe(line);
  });

  it("groups each origin's visible skills, then hidden ones, then those not loaded", () => {
    const groups = groupRows({
      skills: [skill("b", "personal", { hidden: true }), skill("z", "personal"), skill("b", "project"), skill("q", "builtin")],
      skipped: [skipped("x", "personal")],
    });
    expect(groups.map((group) => [group.origin, group.rows.map((row) => (row.kind === "skill" ? row.skill.name : `!${row.skipped.name}`))])).toEqual([
      ["project", ["b"]],
      ["personal", ["z", "b", "!x"]],
      ["builtin", ["q"]],
    ]);
  });
});

describe("texts", () => {
  it.each([
    ["# Voice\n\n- Warm\n* Short\n1. No emoji\n2) Sign off", "Voice · Warm · Short · No emoji · Sign off"],
    ["#hashtag stays\n  indented  ", "#hashtag stays · indented"],
    ["x".repeat(161), "x".repeat(160) + "…"],
    ["x".repeat(160), "x".repeat(160)],
  ])("instructions %j digest to %j", (text, digest) => {
    expect(instructionsDigest(text)).toBe(digest);
  });

  it.each([
    ["---\nname: a\n---\n\nBody", "---\nname: a\n---", "\nBody"],
    ["No front matter\n---\nx\n---", null, "No front matter\n---\nx\n---"],
    ["---\nnever closed", null, "---\nnever closed"],
  ])("front matter of %j", (text, front, body) => {
    expect(splitFrontMatter(text)).toEqual({ front, body });
  });

  it("names the hosts a conversation read, each once, skipping details that aren't addresses", () => {
    const taint = { sources: [{ detail: "https://a.example/x" }, { detail: "search words" }, { detail: "https://a.example/y" }, { detail: "http://b.example:8080/" }, {}] };
    expect(taintHosts(taint)).toEqual(["a.example", "b.example:8080"]);
    expect(taintHosts(null)).toEqual([]);
  });
});
