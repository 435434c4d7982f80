// What the publishing review says about one medium from the facts the
// backend read of its publishing copy.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { formatLocale } from "../../../i18n/i18n";

export type PublishedMediaFacts =
  | { kind: "image"; format: string; width: number; height: number; animated?: boolean }
  | { kind: "video"; container: string; codec?: string | null; width: number; height: number; durationMs?: number | null };

export function mediaFactsText(medium: { accessible: boolean; facts?: PublishedMediaFacts | null }): string {
  if (!medium.accessible) return t`Not uploaded yet`;
  const facts = medium.facts;
  if (!facts) return t`Could not be read`;
  const size = `${facts.width} × ${facts.height}`;
  if (facts.kind === "image") return [facts.format.toUpperCase(), size, facts.animated && t`animated`].filter(Boolean).join(" · ");
  const seconds = typeof facts.durationMs === "number" && Number.isFinite(facts.durationMs)
    ? new Intl.NumberFormat(formatLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(facts.durationMs / 1000) + " s"
    : t`duration unknown`;
  return [facts.container.toUpperCase(), facts.codec || t`unknown codec`, size, seconds].join(" · ");
}
