// Where posts stand on the publishing road, derived from the project's
// publications: scheduled or published, to which platforms, and whether
// one of them needs attention.
import { fullTime, shortDate, toDate } from "../../i18n/formats";

export const STAGES = ["draft", "review", "scheduled", "published"] as const;
export type Stage = (typeof STAGES)[number];
export const stageRank = (stage: string) => Math.max(0, STAGES.indexOf(stage as Stage));
export const readStage = (stage: unknown): Stage => (STAGES.includes(stage as Stage) ? (stage as Stage) : "draft");

export interface Placement {
  stage: "scheduled" | "published";
  destinations: string[];
  failed: boolean;
  when: string;
  whenFull: string;
}

export interface PublicationSummary {
  contentId?: string | null;
  summary?: string;
  targets?: { provider?: string }[];
  dueAt?: string | null;
  timeZone?: string | null;
}

const DUE: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" };

function dueTexts(p: PublicationSummary): { when: string; whenFull: string } {
  if (!p.dueAt || !toDate(p.dueAt)) return { when: "", whenFull: "" };
  const zone = p.timeZone || undefined;
  try {
    return { when: shortDate(p.dueAt, { ...DUE, timeZone: zone }), whenFull: fullTime(p.dueAt, zone) };
  } catch {
    // An unknown time zone reads in the computer's own.
    return { when: shortDate(p.dueAt, DUE), whenFull: fullTime(p.dueAt) };
  }
}

export function placementsFrom(publications: readonly PublicationSummary[]): Map<string, Placement> {
  const placed = new Map<string, Placement>();
  for (const p of publications) {
    if (!p.contentId || p.summary === "cancelled") continue;
    const stage = p.summary === "published" || p.summary === "partly_published" ? "published" : "scheduled";
    const providers = [...new Set((p.targets ?? []).map((t) => t.provider).filter((x): x is string => typeof x === "string" && x !== ""))];
    const failed = p.summary === "attention" || p.summary === "partly_published";
    const held = placed.get(p.contentId);
    if (held && stageRank(stage) <= stageRank(held.stage)) {
      for (const provider of providers) if (!held.destinations.includes(provider)) held.destinations.push(provider);
      held.failed ||= failed;
      continue;
    }
    placed.set(p.contentId, { stage, destinations: providers, failed, ...dueTexts(p) });
  }
  return placed;
}

// An item's stage: its placement's, else review once a copy was checked.
export function itemStage(placement: Placement | undefined, checked: boolean): Stage {
  return placement ? placement.stage : checked ? "review" : "draft";
}
