// The pure rules of the skills screens: counts, summaries, names, sizes and
// the pieces of a SKILL.md.
import { t, plural } from "@lingui/core/macro";
import type { Origin, ScopeInstructions, SkillEntry, SkillsConfig, SkippedEntry, Taint } from "./types";

export const ORIGINS: Origin[] = ["project", "personal", "builtin"];
export const INSTRUCTIONS_CAP = 8000;
export const DESCRIPTION_CAP = 1000;
export const NAME_CAP = 64;

export const codePoints = (text: string) => [...text].length;

export const isSkillName = (name: string) => /^[a-z0-9-]{1,64}$/.test(name);

// The name a person most likely meant, or "" when nothing of it is left.
export function correctedName(typed: string): string {
  return typed
    .toLowerCase()
    .replace(/[\s_]+/g, "-")
    .replace(/[^a-z0-9-]/g, "")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, NAME_CAP)
    .replace(/-+$/, "");
}

export function exportFileName(projectName: string | null): string {
  const slug = projectName === null ? "" : correctedName(projectName);
  return slug ? `${slug}-agent-config.zip` : "pellora-agent-config.zip";
}

// Sizes with a base of 1024: bytes below 1 KB, then at most one decimal.
export function sizeText(bytes: number, locale: string): string {
  const number = (value: number) => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(value);
  if (bytes < 1024) return `${number(bytes)} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${number(Math.round(value * 10) / 10)} ${units[unit]}`;
}

export interface SkillCounts {
  on: number;
  off: number;
  notLoaded: number;
  builtin: number;
  own: number;
}

export function skillCounts(config: Pick<SkillsConfig, "skills" | "skipped">): SkillCounts {
  const visible = config.skills.filter((skill) => !skill.hidden);
  return {
    on: visible.filter((skill) => !skill.off).length,
    off: visible.filter((skill) => skill.off).length,
    notLoaded: config.skipped.length,
    builtin: visible.filter((skill) => skill.origin === "builtin").length,
    own: config.skills.filter((skill) => skill.origin !== "builtin").length + config.skipped.length,
  };
}

const hasText = (instructions: ScopeInstructions[], scope: string) => instructions.some((item) => item.scope === scope && item.text.trim() !== "");

// The card's one line about a project's skills and instructions.
export function summaryLine(config: Pick<SkillsConfig, "skills" | "skipped" | "instructions">): string {
  const counts = skillCounts(config);
  const parts: string[] = [];
  if (counts.own === 0 && counts.notLoaded === 0) {
    parts.push(plural(counts.builtin, { one: "# built-in skill", other: "# built-in skills" }));
  } else {
    parts.push(plural(counts.on, { one: "# skill on", other: "# skills on" }));
    const off = counts.off;
    const notLoaded = counts.notLoaded;
    if (off > 0) parts.push(t`${off} off`);
    if (notLoaded > 0) parts.push(t`${notLoaded} not loaded`);
  }
  const project = hasText(config.instructions, "project");
  const personal = hasText(config.instructions, "personal");
  const instructions =
    project && personal
      ? t`instructions for this project and for all`
      : project
        ? t`instructions for this project`
        : personal
          ? t`instructions for all projects`
          : t`no instructions yet`;
  return `${parts.join(", ")} · ${instructions}`;
}

const DIGEST_CAP = 160;

// One line standing for a scope's instructions.
export function instructionsDigest(text: string): string {
  const line = text
    .split("\n")
    .map((row) =>
      row
        .trim()
        .replace(/^#{1,6}\s+/, "")
        .replace(/^([-*+]|\d+[.)])\s+/, "")
        .trim(),
    )
    .filter((row) => row !== "")
    .join(" · ");
  const chars = [...line];
  return chars.length > DIGEST_CAP ? chars.slice(0, DIGEST_CAP).join("") + "…" : line;
}

export type GroupRow = { kind: "skill"; skill: SkillEntry } | { kind: "skipped"; skipped: SkippedEntry };

// Per origin in display order: its visible skills, its hidden ones, then
// the folders that didn't load.
export function groupRows(config: Pick<SkillsConfig, "skills" | "skipped">): { origin: Origin; rows: GroupRow[] }[] {
  return ORIGINS.map((origin) => {
    const mine = config.skills.filter((skill) => skill.origin === origin);
    return {
      origin,
      rows: [
        ...mine.filter((skill) => !skill.hidden).map((skill): GroupRow => ({ kind: "skill", skill })),
        ...mine.filter((skill) => skill.hidden).map((skill): GroupRow => ({ kind: "skill", skill })),
        ...config.skipped.filter((entry) => entry.origin === origin).map((skipped): GroupRow => ({ kind: "skipped", skipped })),
      ],
    };
  });
}

// A SKILL.md's leading block from a first line of three hyphens to the next.
export function splitFrontMatter(text: string): { front: string | null; body: string } {
  const lines = text.split("\n");
  if (lines[0]?.trimEnd() !== "---") return { front: null, body: text };
  const end = lines.findIndex((line, at) => at > 0 && line.trimEnd() === "---");
  if (end < 0) return { front: null, body: text };
  return { front: lines.slice(0, end + 1).join("\n"), body: lines.slice(end + 1).join("\n") };
}

// The hosts of the pages a conversation read, in order, each once.
export function taintHosts(taint: Taint | null | undefined): string[] {
  const hosts: string[] = [];
  for (const source of taint?.sources ?? []) {
    if (typeof source?.detail !== "string") continue;
    try {
      const host = new URL(source.detail).host;
      if (host && !hosts.includes(host)) hosts.push(host);
    } catch {
      // A detail that isn't an address names no host.
    }
  }
  return hosts;
}

export const isTainted = (taint: Taint | null | undefined) => taint !== null && taint !== undefined;

