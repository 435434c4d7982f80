import { describe, expect, it } from "vitest";
import { ApiError } from "../../api/client";
import { registerAsset, uploadAssetFile, type AssetRecord, type Registration } from "./asset-calls";

const registration: Registration = { id: "a1", originalName: "a.png", name: "A", mimeType: "image/png", size: 10, sha256: "f".repeat(64) };
const asset = (patch: Partial<AssetRecord> = {}): AssetRecord => ({
  id: "a1",
  projectId: "p1",
  name: "A",
  mimeType: "image/png",
  size: 10,
  sha256: "f".repeat(64),
  state: "local_only",
  archived: false,
  version: 1,
  mediaVersion: 1,
  ...patch,
});

// A backend of scripted answers per "METHOD path", in order.
function backend(answers: Record<string, (unknown | Error)[]>) {
  const sent: { path: string; method: string; body: unknown }[] = [];
  const request = async <T,>(path: string, options: { method?: string; body?: unknown } = {}) => {
    const method = options.method ?? "GET";
    sent.push({ path, method, body: options.body });
    const next = answers[`${method} ${path}`]?.shift();
    if (next === undefined) throw new Error(`unexpected ${method} ${path}`);
    if (next instanceof Error) throw next;
    return next as T;
  };
  return { request, sent };
}

describe("registerAsset", () => {
  it.each([
    ["a lost answer of a stored asset", asset(), "stored"],
    ["a stored asset of other bytes", asset({ sha256: "0".repeat(64) }), "failure"],
    ["a stored asset of another project", asset({ projectId: "p2" }), "failure"],
    ["nothing stored", new ApiError(404, {}), "failure"],
  ])("%s", async (_, readBack, outcome) => {
    const first = new ApiError(500, { error: "answer_lost" });
    const { request } = backend({ "POST /projects/p1/assets": [first], "GET /assets/a1": [readBack] });
    const registered = registerAsset(request, "p1", registration);
    if (outcome === "stored") await expect(registered).resolves.toEqual(readBack);
    else await expect(registered).rejects.toBe(first);
  });
});

describe("uploadAssetFile", () => {
  const file = new Blob(["x"]);
  it("uploads with the file's version and type, then reads the asset back", async () => {
    const { request, sent } = backend({ "GET /assets/a1": [asset({ mediaVersion: 4 }), asset({ state: "accessible", mediaVersion: 5 })], "PUT /media/a1/file?version=4": [{}] });
    await expect(uploadAssetFile(request, "a1", file, () => true)).resolves.toMatchObject({ state: "accessible" });
    expect(sent.map((s) => `${s.method} ${s.path}`)).toEqual(["GET /assets/a1", "PUT /media/a1/file?version=4", "GET /assets/a1"]);
    expect(sent[1]!.body).toBe(file);
  });

  it("an accessible asset is only read back", async () => {
    const { request, sent } = backend({ "GET /assets/a1": [asset({ state: "accessible" }), asset({ state: "accessible" })] });
    await uploadAssetFile(request, "a1", file, () => true);
    expect(sent.some((s) => s.method === "PUT")).toBe(false);
  });

  it("stops with nothing when the first read is no longer wanted", async () => {
    const { request, sent } = backend({ "GET /assets/a1": [asset()] });
    await expect(uploadAssetFile(request, "a1", file, () => false)).resolves.toBeNull();
    expect(sent).toHaveLength(1);
  });
});
