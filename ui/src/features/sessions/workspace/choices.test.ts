import { describe, expect, it } from "vitest";
import { chooserOptions, defaultChoice } from "./choices";
import type { DetectedAgent } from "../types";

const found = ["claude", "codex"].map((id) => ({ id }) as DetectedAgent);

describe("the new-agent chooser's default", () => {
  it.each([
    ["the person's pick while offered", "codex", true, "claude", "codex"],
    ["the built-in agent when a provider is there", "gone", true, "claude", "pellora"],
    ["the last used command line when found", null, false, "codex", "codex"],
    ["the first option when the last one is gone", null, false, "gemini", "claude"],
  ])("is %s", (_, picked, provider, last, choice) => {
    expect(defaultChoice(chooserOptions(found, provider), picked, provider, last)).toBe(choice);
  });

  it("offers a terminal even when nothing was found", () => {
    expect(chooserOptions([], false)).toEqual(["terminal"]);
  });
});
