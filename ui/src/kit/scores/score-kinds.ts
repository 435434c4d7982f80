// The two scores of a site audit and the words that name them.
import { t } from "@lingui/core/macro";

export type ScoreKind = "seo" | "aeo";

export interface ScoreLabels {
  label: string;
  short: string;
  caption: string;
}

export function scoreLabels(kind: ScoreKind): ScoreLabels {
  return kind === "seo"
    ? { label: t`SEO score`, short: t`SEO`, caption: t`Found in search engines` }
    : { label: t`AEO score`, short: t`AEO`, caption: t`Read and quoted by AI assistants` };
}
