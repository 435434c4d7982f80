import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../../i18n/i18n";
import type { Publication } from "../sheet/publication-records";
import { formatAndMedia } from "./publishing-texts";

const post = (format: string | null, names: string[]): Publication => ({ id: "p1", version: 1, title: "Spring", format, media: names.map((name) => ({ name })), summary: "queued", targets: [] });

// Under a publication's title: its format, then its files; a text post is only its format.
describe.each([
  ["en", ["Text post", "Photo · leaf.png", "Video · steam.mp4", "Photos (2) · a.png, b.png"]],
  ["vi", ["Bài chữ", "Ảnh · leaf.png", "Video · steam.mp4", "Ảnh (2) · a.png, b.png"]],
] as const)("formatAndMedia in %s", (language, texts) => {
  beforeAll(async () => {
    await loadCatalog(language);
    i18n.activate(language);
  });
  afterAll(() => i18n.activate("en"));

  it("names the format and the files, never “None”", () => {
    const posts = [post("text", []), post("photo", ["leaf.png"]), post("video", ["steam.mp4"]), post("photos", ["a.png", "b.png"])];
    expect(posts.map(formatAndMedia)).toEqual(texts);
  });
});
