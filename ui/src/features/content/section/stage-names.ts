// The labels and hints of the publishing stages.
import { t } from "@lingui/core/macro";
import type { Stage } from "../placements";

export function stageLabel(stage: Stage): string {
  if (stage === "draft") return t`Draft`;
  if (stage === "review") return t`In review`;
  if (stage === "scheduled") return t`Scheduled`;
  return t`Published`;
}

export function stageHint(stage: Stage): string {
  if (stage === "draft") return t`Media and caption being prepared`;
  if (stage === "review") return t`Destinations, settings and consent`;
  if (stage === "scheduled") return t`Waiting for its publish time`;
  return t`Results per destination`;
}

export const stageTone = (stage: Stage) => (stage === "review" ? "warn" : stage === "scheduled" ? "info" : stage === "published" ? "ok" : "neutral");
