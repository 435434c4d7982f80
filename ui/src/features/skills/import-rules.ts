// What an import review allows, and how an import's answer reads.
import { t, plural } from "@lingui/core/macro";
import type { ImportApplied, ImportItem } from "./types";

// "ready" when some item would change something and no shared file is
// refused; "same" when nothing would change; "shared-refused" when the
// shared files stop the whole import.
export function importable(items: ImportItem[]): "ready" | "same" | "shared-refused" {
  if (items.some((item) => item.kind === "shared" && item.change === "refused")) return "shared-refused";
  return items.some((item) => item.change !== "same" && item.change !== "ignored") ? "ready" : "same";
}

export function importSummaryParts(answer: ImportApplied): string {
  const parts: string[] = [];
  if (answer.skills.length > 0) parts.push(plural(answer.skills.length, { one: "# skill", other: "# skills" }));
  if (answer.instructions) parts.push(t`instructions`);
  if (answer.off.length > 0) parts.push(plural(answer.off.length, { one: "# skill turned off", other: "# skills turned off" }));
  if (answer.shared) {
    const { added, replaced } = answer.shared;
    parts.push(t`shared files: ${added} added, ${replaced} replaced`);
  }
  return parts.length > 0 ? parts.join(", ") : t`nothing changed`;
}
