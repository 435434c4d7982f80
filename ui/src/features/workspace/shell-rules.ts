// The shell's rules that need no page: where a person starts, and the
// project mark's letters and colour.
import type { Place } from "../../data/ui-state-keys";

export const SECTIONS = ["projects", "overview", "sessions", "automations", "brand", "content", "assets", "channels", "publishing", "visibility", "account"] as const;
export type Section = (typeof SECTIONS)[number];
export const PROJECT_SECTIONS = ["overview", "sessions", "automations", "content", "assets", "channels", "publishing", "visibility", "brand"] as const;
// Sections that are drawn while the chosen project's record loads.
export const DRAWN_WHILE_LOADING: readonly Section[] = ["content", "assets", "channels", "publishing"];

export const isSection = (value: string): value is Section => (SECTIONS as readonly string[]).includes(value);

export function startPlace(place: Place | undefined): { section: Section; projectId: string | null; loadingProject: boolean } {
  if (!place || !isSection(place.section)) return { section: "projects", projectId: null, loadingProject: false };
  if (place.section === "projects" || place.section === "account") {
    return { section: place.section, projectId: place.projectId, loadingProject: place.projectId !== null };
  }
  if (place.projectId !== null) return { section: place.section, projectId: place.projectId, loadingProject: true };
  return { section: "projects", projectId: null, loadingProject: false };
}

export function projectInitials(name: string): string {
  const words = name.split(/\s+/).filter(Boolean).slice(0, 2);
  const letters = words.map((w) => [...w][0]!.toUpperCase()).join("");
  return letters || "?";
}

export function markHue(id: string): number {
  let hue = 7;
  for (const ch of id) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  return hue;
}
