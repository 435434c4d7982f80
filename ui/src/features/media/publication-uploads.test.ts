import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { ApiError } from "../../api/client";
import { sha256Hex } from "./file-checks";
import { heldFile, holdFile, publicationUploadStatus, uploadChosenOriginal, uploadPublicationCopies, uploadPublicationCopy, type UploadContext } from "./publication-uploads";
import { publicationUploadLabel } from "./upload-labels";
import type { MediaRecord } from "./originals";

beforeAll(() => i18n.activate("en"));

const png = (mark: number) => {
  const bytes = new Uint8Array(64);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  bytes[40] = mark;
  return new File([bytes], `photo ${mark}.png`, { type: "image/png" });
};

async function mediumOf(id: string, file: File, state: MediaRecord["state"]): Promise<MediaRecord> {
  return { id, projectId: "p1", originalName: file.name, mimeType: "image/png", size: file.size, sha256: await sha256Hex(await file.arrayBuffer()), state, version: 3 };
}

// A backend of one person's media that records the uploads it is sent.
function backend(media: MediaRecord[], failUpload?: unknown) {
  const puts: { path: string; type?: string; body: unknown }[] = [];
  const request = (async (path: string, options?: { method?: string; body?: unknown; headers?: Record<string, string> }) => {
    const id = decodeURIComponent(path.split("/")[2]!.split("?")[0]!);
    const medium = media.find((m) => m.id === id);
    if (!medium) throw new ApiError(404, { error: "not_found" });
    if (options?.method === "PUT") {
      puts.push({ path, type: options.headers?.["Content-Type"], body: options.body });
      if (failUpload) throw failUpload;
      medium.state = "accessible";
    }
    return structuredClone(medium);
  }) as UploadContext["request"];
  return { request, puts };
}

const lastStatus = publicationUploadStatus;

describe("publication copies", () => {
  it.each([
    ["an uploaded medium is done without an upload", "accessible", "held", 0, "done", ""],
    ["a held original that matches is uploaded", "local_only", "held", 1, "done", ""],
    ["a held file that is another file is not used", "local_only", "other", 0, "needs_file", ""],
    ["without any file the original is needed", "local_only", "none", 0, "needs_file", ""],
    ["a failed upload keeps its text", "failed", "held", 1, "failed", "Only media used by saved content can be uploaded for publishing."],
  ] as const)("%s", async (_, state, file, uploads, outcome, message) => {
    const person = `u-${Math.random()}`;
    const original = png(1);
    const medium = await mediumOf("m1", original, state);
    const { request, puts } = backend([medium], message ? new ApiError(409, { error: "media_not_in_content" }) : undefined);
    if (file === "held") holdFile(person, "m1", original);
    if (file === "other") holdFile(person, "m1", png(2));
    await uploadPublicationCopy({ accountId: person, request }, "m1");
    expect(puts).toHaveLength(uploads);
    if (uploads) expect(puts[0]).toMatchObject({ path: "/media/m1/publication-file?version=3", type: "image/png" });
    const label = publicationUploadLabel(undefined, lastStatus(person, "m1"), "draft");
    expect(label).toBe({ done: "Uploaded", needs_file: "Needs the original file", failed: "Upload failed" }[outcome]);
    if (message) expect(lastStatus(person, "m1")?.message).toBe(message);
  });

  it("uploads each distinct medium once, one after another, and a chosen original must be the same file", async () => {
    const person = `u-${Math.random()}`;
    const [a, b] = [png(3), png(4)];
    const media = [await mediumOf("a", a, "local_only"), await mediumOf("b", b, "local_only")];
    const { request, puts } = backend(media);
    holdFile(person, "a", a);
    holdFile(person, "b", b);
    await uploadPublicationCopies({ accountId: person, request }, ["a", "b", "a"]);
    expect(puts.map((p) => p.path)).toEqual(["/media/a/publication-file?version=3", "/media/b/publication-file?version=3"]);

    const c = png(5);
    media.push(await mediumOf("c", c, "local_only"));
    await uploadChosenOriginal({ accountId: person, request }, "c", png(6));
    expect(lastStatus(person, "c")).toMatchObject({ state: "needs_file" });
    expect(heldFile(person, "c")).toBeUndefined();
    await uploadChosenOriginal({ accountId: person, request }, "c", c);
    expect(lastStatus(person, "c")).toMatchObject({ state: "done", name: "photo 5.png" });
  });

  it("a status or held file of one person is never another's", async () => {
    const file = png(7);
    const { request } = backend([await mediumOf("m", file, "accessible")]);
    holdFile("first", "m", file);
    await uploadPublicationCopy({ accountId: "first", request }, "m");
    expect(lastStatus("first", "m")?.state).toBe("done");
    holdFile("second", "x", file);
    expect(lastStatus("first", "m")).toBeUndefined();
    expect(heldFile("first", "m")).toBeUndefined();
  });
});
