import { describe, expect, it } from "vitest";
import { markHue, projectInitials, startPlace } from "./shell-rules";
import { instanceBody, resolveBrand } from "../../kit/brand/marks";

describe("where the shell starts", () => {
  it.each([
    [undefined, { section: "projects", projectId: null, loadingProject: false }],
    [{ projectId: "p", section: "nowhere" }, { section: "projects", projectId: null, loadingProject: false }],
    [{ projectId: null, section: "sessions" }, { section: "projects", projectId: null, loadingProject: false }],
    [{ projectId: "p", section: "content" }, { section: "content", projectId: "p", loadingProject: true }],
    [{ projectId: "p", section: "account" }, { section: "account", projectId: "p", loadingProject: true }],
  ])("%j", (place, start) => {
    expect(startPlace(place)).toEqual(start);
  });
});

describe("project and brand marks", () => {
  it("takes two initials, or a question mark", () => {
    expect([projectInitials("acme tea company"), projectInitials("  "), projectInitials("émile")]).toEqual(["AT", "?", "É"]);
  });
  it("derives the hue from the id", () => {
    expect(markHue("")).toBe(7);
    expect(markHue("a")).toBe((7 * 31 + 97) % 360);
  });
  it("resolves codes and keys", () => {
    expect([resolveBrand("OC"), resolveBrand("OZ"), resolveBrand("GH"), resolveBrand("GP"), resolveBrand("youtube"), resolveBrand("QQ"), resolveBrand("")]).toEqual([
      "opencode",
      "opencode",
      "copilot",
      "openai",
      "youtube",
      undefined,
      undefined,
    ]);
  });
  it("gives each tile its own drawing ids", () => {
    expect(instanceBody('<g id="$ID1" fill="url(#$ID1)"/><use href="#$ID12"/>', ":r1:")).toBe('<g id="r1-1" fill="url(#r1-1)"/><use href="#r1-12"/>');
  });
});
