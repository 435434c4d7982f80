import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { ApiError } from "../../api/client";
import { checkMediaFile, checkSameMedia, DifferentFileError, MEDIA_SIZE_LIMIT, MediaCheckError, sha256Hex, sniffMediaType } from "./file-checks";
import { mediaConversionWarning, mediaFormatSummary, publicationErrorMessage } from "./media-format";
import { bulkReadAddress, fileNameOf } from "./local-files";

beforeAll(() => i18n.activate("en"));

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const bytes = (head: number[], size = 32) => {
  const out = new Uint8Array(size);
  out.set(head);
  return out;
};
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));

describe("sniffMediaType", () => {
  it.each([
    ["jpeg", [0xff, 0xd8, 0xff, 0xe0], "image/jpeg"],
    ["png", PNG, "image/png"],
    ["webp", [...ascii("RIFF"), 1, 2, 3, 4, ...ascii("WEBP")], "image/webp"],
    ["mp4 of any brand", [0, 0, 0, 0x20, ...ascii("ftypqt  ")], "video/mp4"],
    ["webm", [0x1a, 0x45, 0xdf, 0xa3], "video/webm"],
    ["riff without webp", [...ascii("RIFF"), 1, 2, 3, 4, ...ascii("WAVE")], null],
    ["png cut short", PNG.slice(0, 5), null],
    ["text", ascii("hello world"), null],
  ])("%s", (_, head, type) => {
    expect(sniffMediaType(new Uint8Array(head))).toBe(type);
  });
});

describe("checkMediaFile", () => {
  const sizeText = "Choose a nonempty file no larger than 64 MiB.";
  const typeText = "Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.";

  it.each([
    ["a file of exactly 64 MiB", MEDIA_SIZE_LIMIT, "", null],
    ["one byte more", MEDIA_SIZE_LIMIT + 1, "", sizeText],
    ["an empty file", 0, "", sizeText],
    ["a PNG declared as JPEG", 64, "image/jpeg", typeText],
    ["a PNG declared as octet-stream", 64, "application/octet-stream", null],
  ])("%s", async (_, size, declared, failure) => {
    const file = new File(size ? [bytes(PNG, size)] : [], "photo.jpg", { type: declared });
    const outcome = checkMediaFile(file);
    if (failure) await expect(outcome).rejects.toThrow(new MediaCheckError(failure));
    else await expect(outcome).resolves.toMatchObject({ mimeType: "image/png" });
    // Reading and hashing 64 MiB takes seconds on a busy two-core machine.
  }, 60_000);

  it("declares the detected type on a copy that keeps name, content and time, and fingerprints the whole file", async () => {
    const content = bytes(PNG, 100);
    const checked = await checkMediaFile(new File([content], "photo.jpg", { lastModified: 1234 }));
    expect(checked.file).toMatchObject({ name: "photo.jpg", type: "image/png", lastModified: 1234, size: 100 });
    expect(checked.sha256).toBe(await sha256Hex(content.buffer));
    expect(checked.sha256).toMatch(/^[0-9a-f]{64}$/);
  });

  it("refuses a file without an accepted signature", async () => {
    await expect(checkMediaFile(new File(["plain text"], "a.png", { type: "image/png" }))).rejects.toThrow(typeText);
  });
});

describe("checkSameMedia", () => {
  const original = bytes(PNG, 64);
  const other = bytes(PNG, 64);
  other[40] = 7;

  it.each([
    ["the same bytes", original, null],
    ["another size", bytes(PNG, 65), "different"],
    ["the same size and type, other content", other, "different"],
  ])("%s", async (_, content, failure) => {
    const medium = { mimeType: "image/png", size: 64, sha256: await sha256Hex(original.buffer) };
    const outcome = checkSameMedia(new File([content], "x.png"), medium);
    if (failure) await expect(outcome).rejects.toBeInstanceOf(DifferentFileError);
    else await expect(outcome).resolves.toMatchObject({ mimeType: "image/png" });
  });

  it("lets the file checks' own failures through", async () => {
    const outcome = checkSameMedia(new File([new Uint8Array(64)], "x.png"), { mimeType: "image/png", size: 64, sha256: "0".repeat(64) });
    await expect(outcome).rejects.not.toBeInstanceOf(DifferentFileError);
    await expect(outcome).rejects.toBeInstanceOf(MediaCheckError);
  });
});

describe("format texts", () => {
  it.each([
    ["image/png", 10, "PNG image · 1 KB"],
    ["image/jpeg", 1_048_575, "JPEG image · 1024 KB"],
    ["video/mp4", 1_048_576, "MP4 video · 1.0 MB"],
    ["video/webm", 10_485_759, "WebM video · 10.0 MB"],
    ["video/quicktime", 10_485_760, "QUICKTIME video · 10 MB"],
    ["image/gif", 70 * 1_048_576, "GIF image · 70 MB"],
  ])("%s of %d bytes", (type, size, text) => {
    expect(mediaFormatSummary(type, size)).toBe(text);
  });

  it.each([
    ["image/png", ["facebook"], ""],
    ["image/png", [], ""],
    ["image/png", ["youtube"], "PNG won’t post to YouTube. Use a video instead."],
    ["image/png", ["tiktok", "youtube", "facebook"], "PNG won’t post to TikTok or YouTube. Use a video instead."],
    ["image/webp", ["tiktok", "facebook", "threads"], "WebP won’t post to Facebook or Threads. Use JPEG or PNG photos."],
    ["video/webm", ["facebook", "threads", "youtube"], "WebM won’t post to Facebook or Threads. Use MP4."],
    ["video/quicktime", ["youtube", "tiktok"], "QUICKTIME won’t post to YouTube or TikTok. Use MP4 or WebM."],
  ])("%s to %j", (type, platforms, text) => {
    expect(mediaConversionWarning(type, platforms)).toBe(text);
  });

  it("names the media that left the post", () => {
    expect(publicationErrorMessage(new ApiError(409, { error: "media_not_in_content" }))).toBe("Only media used by saved content can be uploaded for publishing.");
  });
});

describe("bulk path", () => {
  it.each([
    ["/home/ana/Videos/clip.mp4", "clip.mp4"],
    ["C:\\media\\photo.png", "photo.png"],
    ["/trailing/", "trailing"],
    ["", "media"],
  ])("names %j after its last part", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it("names the file by the URL-safe Base64 of its UTF-8 path, which no address decoding can change", () => {
    const path = "/home/ana/ảnh ?#%/a+b.png";
    const address = bulkReadAddress(path);
    expect(address).toMatch(/^\/__fs\/read\/[A-Za-z0-9_-]+$/);
    const encoded = address.slice("/__fs/read/".length).replace(/-/g, "+").replace(/_/g, "/");
    expect(new TextDecoder().decode(Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0)))).toBe(path);
  });
});
