// Skills in the composer: the completion list for a "/query" draft and the
// reading of a draft that names a skill.

export interface ProjectSkill {
  name: string;
  origin: string;
  off?: boolean;
  hidden?: boolean;
  description?: string;
  argumentHint?: string;
}

const ORIGIN_ORDER: Record<string, number> = { project: 0, personal: 1, builtin: 2 };

export function completionQuery(draft: string): string | null {
  const match = /^\/(\S*)$/.exec(draft);
  return match ? match[1]!.toLowerCase() : null;
}

// Names that start with the query first, then by where it matches, then by
// origin, then in list order.
export function skillMatches(skills: ProjectSkill[], query: string): ProjectSkill[] {
  const rank = (origin: string) => ORIGIN_ORDER[origin] ?? 3;
  return skills
    .map((skill, index) => ({ skill, index, at: skill.name.toLowerCase().indexOf(query) }))
    .filter(({ skill, at }) => !skill.off && !skill.hidden && at >= 0)
    .sort((a, b) => {
      if (query) {
        const starts = Number(b.at === 0) - Number(a.at === 0);
        if (starts) return starts;
        if (a.at !== b.at) return a.at - b.at;
      }
      return rank(a.skill.origin) - rank(b.skill.origin) || a.index - b.index;
    })
    .map(({ skill }) => skill);
}

export type DraftSkill =
  | { kind: "skill"; skill: ProjectSkill; args: string; spaceTyped: boolean }
  | { kind: "unknown"; name: string; off: boolean }
  | null;

const SKILL_FORM = /^\/([a-z0-9-]{1,64})(?:(\s+)([\s\S]*))?$/;

export function readDraftSkill(draft: string, skills: ProjectSkill[] | null): DraftSkill {
  if (!skills) return null;
  const match = SKILL_FORM.exec(draft.trim());
  if (!match) return null;
  const name = match[1]!;
  const named = skills.filter((skill) => skill.name === name);
  const usable = named.find((skill) => !skill.off && !skill.hidden);
  if (!usable) return { kind: "unknown", name, off: named.some((skill) => skill.off) };
  return { kind: "skill", skill: usable, args: match[3] ?? "", spaceTyped: /^\/\S+\s$/.test(draft) };
}
