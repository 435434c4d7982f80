// Display names of publishing platforms.
const NAMES: Record<string, string> = { tiktok: "TikTok", youtube: "YouTube", facebook: "Facebook", threads: "Threads", x: "X" };

export const platformDisplayName = (id: string) => NAMES[id] ?? id;
