import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { ApiError } from "../../../api/client";
import { checkDraft, compared, draftSelectsMedia, duplicateTitle, editCopy, edited, newDraft, refusedSave, saveBody, type ContentDraft } from "./content-draft";
import type { ContentRecord } from "../content-records";

beforeAll(() => i18n.activate("en"));

const draft = (change: Partial<ContentDraft> = {}): ContentDraft => ({ ...newDraft({ projectId: "p1" }), contentType: "post", ...change });
const withShared = (shared: ContentDraft["variants"]["shared"], change: Partial<ContentDraft> = {}) => draft({ variants: { shared: shared! }, ...change });
const record = (version: number, archivedAt: string | null = null) =>
  ({ id: "c1", projectId: "p1", version, currentRevision: { id: "r", number: version, internalTitle: "Saved", variants: { shared: { body: "x", media: [] } } }, archivedAt }) as unknown as ContentRecord;

describe("field checks before a save", () => {
  it.each([
    ["spaces with a medium save", { body: "   ", media: [{ mediaId: "m" }] }, {}, {}],
    ["spaces without media are refused", { body: "   ", media: [] }, {}, { "shared.body": "Supply copy or media; captions allow at most 10,000 characters." }],
    ["a chosen video needs a title", { body: "x", media: [] }, { contentType: "video" as const }, { "shared.publicTitle": "Add a title. YouTube needs one." }],
    ["an inferred video does not", { body: "x", media: [] }, { contentType: "video" as const, typeSource: "inferred" as const }, {}],
    ["an ftp link names its scheme", { body: "x", media: [], linkUrl: "ftp://files.example" }, {}, { "shared.linkUrl": expect.stringContaining("not ftp:") }],
    ["a title of 301 code points", { body: "x", media: [], publicTitle: "é".repeat(301) }, {}, { "shared.publicTitle": "Use at most 300 characters." }],
  ])("%s", (_, shared, change, marks) => {
    expect(checkDraft(withShared(shared, change)).invalid).toEqual(marks);
  });

  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["example.com:8080/a", "https://example.com:8080/a"],
    ["  ", undefined],
  ])("the link %j is sent as %j", (link, sent) => {
    const { variants, invalid } = checkDraft(withShared({ body: "x", media: [], linkUrl: link }));
    expect(invalid).toEqual({});
    expect(variants.shared!.linkUrl).toBe(sent);
  });
});

describe("the body of a save", () => {
  it("a new post sends its labels and chosen type, an edit its version and never labels", () => {
    const fresh = draft({ labels: ["a", "b"] });
    expect(saveBody(fresh, "T")).toMatchObject({ internalTitle: "T", contentType: "post", labels: ["a", "b"], mutationId: fresh.mutationId });
    expect(saveBody(fresh, "T")).not.toHaveProperty("version");
    const edit = draft({ id: "c1", version: 3, labels: ["a"] });
    expect(saveBody(edit, "T")).toMatchObject({ version: 3 });
    expect(saveBody(edit, "T")).not.toHaveProperty("labels");
    expect(saveBody(draft({ typeSource: "inferred" }), "T")).not.toHaveProperty("contentType");
  });
});

describe("the retry identity", () => {
  it("an edit draws a new one; a failed save keeps it; a type refusal draws one and locks", () => {
    const start = draft();
    const changed = editCopy(start, "shared", { body: "new" });
    expect(changed.mutationId).not.toBe(start.mutationId);
    expect(edited(start, { internalTitle: "n" }).mutationId).not.toBe(start.mutationId);
    const failed = refusedSave({ ...changed, busy: true }, new TypeError("offline"));
    expect(failed).toMatchObject({ mutationId: changed.mutationId, busy: false, latest: null });
    const locked = refusedSave(changed, new ApiError(409, { error: "content_type_locked", details: { latest: { ...record(4), contentType: "video", contentTypeSource: "chosen" } } }));
    expect(locked).toMatchObject({ typeLocked: true, contentType: "video", invalid: {} });
    expect(locked.mutationId).not.toBe(changed.mutationId);
  });

  it("a stale save shows the latest until compared; comparing takes its version and a new identity", () => {
    const stale = refusedSave(draft({ id: "c1", version: 1 }), new ApiError(409, { error: "version_conflict", details: { latest: record(2) } }));
    expect(stale.latest?.version).toBe(2);
    const after = compared(stale);
    expect(after).toMatchObject({ version: 2, latest: null, error: "Compared. Choose Save to replace the other version." });
    expect(after.mutationId).not.toBe(stale.mutationId);
  });

  it("issues of a refused save mark their fields", () => {
    const failed = refusedSave(draft(), new ApiError(400, { error: "invalid_input", issues: [{ path: ["variants", "shared", "body"], message: "m1" }, { path: "labels.0", message: "m2" }] }));
    expect(failed.invalid).toEqual({ "shared.body": "m1", labels: "m2" });
  });
});

describe("a duplicate's name", () => {
  it.each([
    ["a short name keeps all of it", "Launch", "Launch — copy"],
    ["120 characters keep 113", "x".repeat(120), `${"x".repeat(113)} — copy`],
    ["code points, not units, are counted", "😀".repeat(120), `${"😀".repeat(113)} — copy`],
  ])("%s", (_, title, expected) => {
    expect(duplicateTitle(title)).toBe(expected);
  });
});

describe("media a draft selects", () => {
  const held = draft({ variants: { shared: { body: "", media: [{ mediaId: "m1" }] }, tiktok: { body: "", media: [{ mediaId: "m2" }] } } });
  it.each([
    ["in the shared copy", held, "m1", true],
    ["in a platform's own copy only", held, "m2", true],
    ["in no copy", held, "m3", false],
    ["without a draft", null, "m1", false],
  ])("%s", (_, shown, mediaId, selects) => expect(draftSelectsMedia(shown, mediaId)).toBe(selects));
});
