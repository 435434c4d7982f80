// The composer's rules applied to a post's copies: the facts of each copy,
// the channel fit of the whole post and the copies whose media don't match
// its type.
import { copyFacts, fitChannels, typeMismatch, type ContentType, type CopyFacts, type FitRow, type Lane, type MediaFacts, type Mismatch, type TypeSource } from "./composer-rules";
import type { Copy, Variants } from "../content-records";

type Facts = ReadonlyMap<string, MediaFacts>;

export const mediaFactsOf = (copy: Copy, facts: Facts) => copy.media.map((m) => facts.get(m.mediaId));
export const copyFactsOf = (copy: Copy, facts: Facts): CopyFacts => copyFacts(mediaFactsOf(copy, facts), copy.linkUrl);

// The copy key each platform reads when the post has one.
export const OWN_COPY = { tiktok: "tiktok", facebook: "facebook_page", threads: "threads" } as const;
export const PLATFORM_OF_COPY: Record<string, Lane> = { tiktok: "tiktok", facebook_page: "facebook", threads: "threads" };

export function postFit(type: ContentType, variants: Variants, facts: Facts, unlocked: boolean): Record<Lane, FitRow> {
  const own: Partial<Record<keyof typeof OWN_COPY, CopyFacts>> = {};
  for (const [platform, key] of Object.entries(OWN_COPY) as [keyof typeof OWN_COPY, string][]) {
    const copy = variants[key];
    if (copy) own[platform] = copyFactsOf(copy, facts);
  }
  return fitChannels({ type, shared: copyFactsOf(variants.shared ?? { body: "", media: [] }, facts), own, unlocked });
}

// The facts of the copy a lane reads.
export function laneCopyFacts(lane: Lane, variants: Variants, facts: Facts): CopyFacts {
  const key = lane === "youtube" ? "shared" : OWN_COPY[lane];
  return copyFactsOf(variants[key] ?? variants.shared ?? { body: "", media: [] }, facts);
}

export const tickedLanes = (fit: Record<Lane, FitRow>, lanes: readonly Lane[]) => lanes.filter((lane) => fit[lane].tick);

export function copyMismatches(type: ContentType, source: TypeSource, variants: Variants, facts: Facts): Record<string, Mismatch> {
  const found: Record<string, Mismatch> = {};
  for (const [key, copy] of Object.entries(variants)) {
    const mismatch = typeMismatch(type, source, mediaFactsOf(copy, facts));
    if (mismatch) found[key] = mismatch;
  }
  return found;
}

// Every medium of every copy, each once, for the facts loader.
export const draftMediaIds = (variants: Variants) => [...new Set(Object.values(variants).flatMap((copy) => copy.media.map((m) => m.mediaId)))];
