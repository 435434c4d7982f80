// How much a finding weighs, as a word with a signal-strength icon.
import { t } from "@lingui/core/macro";
import { SignalHigh, SignalLow, SignalMedium } from "lucide-react";
import { cn } from "../cn";

export type Impact = "high" | "medium" | "low";

export const IMPACT_RANK: Record<Impact, number> = { high: 0, medium: 1, low: 2 };

export function impactText(impact: Impact): string {
  return impact === "high" ? t`High` : impact === "medium" ? t`Medium` : t`Low`;
}

// "High impact", where the word stands alone.
export function impactPhrase(impact: Impact): string {
  const label = impactText(impact);
  return t`${label} impact`;
}

const ICON = { high: SignalHigh, medium: SignalMedium, low: SignalLow };

export function ImpactLabel({ impact, phrase, className }: { impact: Impact; phrase?: boolean; className?: string }) {
  const Icon = ICON[impact];
  return (
    <span className={cn("inline-flex items-center gap-1.5 text-[13px]", impact === "high" ? "text-bad" : impact === "medium" ? "text-warn" : "text-muted", className)}>
      <Icon aria-hidden size={14} />
      <span className="text-text">{phrase ? impactPhrase(impact) : impactText(impact)}</span>
    </span>
  );
}
