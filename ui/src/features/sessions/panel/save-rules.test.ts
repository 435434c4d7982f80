import { describe, expect, it } from "vitest";
import { defaultSaveAs, isSaved, pagePictureName, refusedExtension, titleFits } from "./save-rules";

describe("save to project rules", () => {
  it("takes the project's image and video types only, by extension in any case", () => {
    const cases: [string, string | null][] = [
      ["views/a.png", null],
      ["work/images/b.JPG", null],
      ["c.jpeg", null],
      ["d.webp", null],
      ["e.mp4", null],
      ["f.m4v", null],
      ["g.WebM", null],
      ["views/h.gif", "GIF"],
      ["views/cover.svg", "SVG"],
      ["views/noextension", "noextension"],
      ["views/.png", ".png"],
    ];
    for (const [file, refused] of cases) expect(refusedExtension(file), file).toBe(refused);
  });

  it("names a page's picture after the view with word characters, dots and hyphens only", () => {
    expect(pagePictureName("launch-page v2")).toBe("launch-pagev2.png");
    expect(pagePictureName("Trang chủ/ạ")).toBe("Trangch.png");
    expect(pagePictureName("  ")).toBe("page.png");
    expect(pagePictureName(undefined)).toBe("page.png");
  });

  it("wants a title of 1 to 120 characters, counted as characters", () => {
    expect(titleFits(" ")).toBe(false);
    expect(titleFits("a")).toBe(true);
    expect(titleFits("😀".repeat(120))).toBe(true);
    expect(titleFits("x".repeat(121))).toBe(false);
  });

  it("saves a page as an asset and a file as a draft by default", () => {
    expect(defaultSaveAs("page")).toBe("asset");
    expect(defaultSaveAs("image")).toBe("draft");
    expect(defaultSaveAs("video")).toBe("draft");
  });

  it("counts a view as saved only at the version that was saved, and one image by its index", () => {
    const saved = [
      { viewId: "v1", assetId: "a", title: "t", version: 5 },
      { viewId: "v2", assetId: "b", title: "t", version: 7, item: 1 },
    ];
    expect(isSaved(saved, { id: "v1", kind: "page", updatedAt: 5 }, null)).toBe(true);
    expect(isSaved(saved, { id: "v1", kind: "page", updatedAt: 6 }, null)).toBe(false);
    expect(isSaved(saved, { id: "v2", kind: "images", updatedAt: 7 }, 1)).toBe(true);
    expect(isSaved(saved, { id: "v2", kind: "images", updatedAt: 7 }, 0)).toBe(false);
    expect(isSaved(saved, { id: "v2", kind: "images", updatedAt: 7 }, null)).toBe(false);
  });
});
