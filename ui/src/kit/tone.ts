export type Tone = "neutral" | "ok" | "warn" | "info" | "bad";

// Rank of a tone where rows are ordered by it.
export const TONE_RANK: Record<Tone, number> = { bad: 0, warn: 1, info: 2, ok: 3, neutral: 4 };
