// Names of origins and scopes as the skills screens say them.
import { t } from "@lingui/core/macro";
import type { Origin, SkillEntry } from "./types";

export function originLabel(origin: Origin): string {
  return origin === "project" ? t`This project` : origin === "personal" ? t`All your projects` : t`Built-in`;
}

export function replacesLabel(origin: Origin | null | undefined): string | null {
  if (origin === "builtin") return t`Replaces the built-in skill`;
  if (origin === "personal") return t`Replaces your skill for all projects`;
  return null;
}

// Why a hidden skill is hidden: the winner of its name is nearer.
export function hiddenLabel(skill: SkillEntry, skills: SkillEntry[]): string {
  const winner = skills.find((other) => !other.hidden && other.name === skill.name);
  return winner?.origin === "project" ? t`Hidden · this project’s skill replaces it` : t`Hidden · your skill for all projects replaces it`;
}
