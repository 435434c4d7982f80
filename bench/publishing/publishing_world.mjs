// What the publishing bench adds to the desktop tests' publishing world: a
// short vertical video post that fits all four publishing platforms, and a
// month full of publications.
import { randomUUID } from "node:crypto";

export const PLATFORMS = ["tiktok", "youtube", "facebook", "threads"];
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

// A saved short video post with one 30-second portrait video whose
// publishing copy is already on the backend: the content record.
export async function shortVideoPost(pw, title) {
  const mediaId = randomUUID();
  await pw.api("POST", `/projects/${pw.project.id}/media`, { id: mediaId, originalName: "tasting.mp4", mimeType: "video/mp4", size: 1000, sha256: "0".repeat(64) });
  await pw.control("media", { id: mediaId, state: "accessible", width: 1080, height: 1920, durationMs: 30_000 });
  return pw.api("POST", `/projects/${pw.project.id}/content`, {
    internalTitle: title,
    contentType: "short_video",
    variants: { shared: { body: "A first sip of the spring harvest", publicTitle: "Spring tasting", media: [{ mediaId }] } },
    mutationId: randomUUID(),
  });
}

// `count` publications due in this computer's current month, a few each
// day, of every platform and in each of the calendar's four looks; none of
// them has a post on a platform, so none asks for a status check.
export function monthOfPublications(contentId, count) {
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  const looks = [
    { summary: "scheduled", state: "scheduled_on_platform" },
    { summary: "published", state: "published" },
    { summary: "attention", state: "action_required", reason: "missed" },
    { summary: "cancelled", state: "cancelled" },
  ];
  return Array.from({ length: count }, (_, i) => {
    const look = looks[i % looks.length];
    const provider = PLATFORMS[i % PLATFORMS.length];
    const dueAt = new Date(first + (i % days) * DAY + (7 + (i % 14)) * HOUR + (i % 4) * 15 * 60_000).toISOString();
    return {
      id: `pub-${i}`, contentId, title: `Tea note ${i}`, format: "video", mode: "scheduled", dueAt, timeZone: "UTC", summary: look.summary,
      targets: [{
        id: `t-${i}`, version: 1, provider, destinationId: `d-${i}`, destinationName: `Acme ${provider} ${1 + (i % 10)}`, state: look.state, dueAt,
        ...(look.reason ? { reason: look.reason } : {}),
      }],
    };
  });
}
