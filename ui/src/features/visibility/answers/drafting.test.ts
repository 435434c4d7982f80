import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "@lingui/core";
import { visibilityCommands, type DraftedQuestions } from "../../../api/visibility";
import { Drafter, draftBrandBody, draftFailureText, keptDraftCompetitors, keptDraftQuestions } from "./drafting";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));
afterEach(() => vi.restoreAllMocks());

const CLAUDE = { id: "claude", name: "Claude", credential: "Anthropic key" };

describe("cleaning a draft", () => {
  it("keeps the first 10 of 14 questions that pass the rules and differ ignoring case", () => {
    const texts = ["  What is  the best\ttea for teams? ", "what is the best tea for teams?", "Tea?", ...Array.from({ length: 11 }, (_, i) => `Which tea suits office ${i}?`)];
    const kept = keptDraftQuestions(texts);
    expect(kept.map((q) => q.text)).toEqual(["What is the best tea for teams?", ...Array.from({ length: 9 }, (_, i) => `Which tea suits office ${i}?`)]);
    expect(new Set(kept.map((q) => q.id)).size).toBe(10);
    expect(kept[0]!.id).toMatch(/^q[0-9a-z]{8}$/);
  });

  it("keeps competitors that pass the name rules and aren't the product", () => {
    expect(keptDraftCompetitors([" Leaf  Co ", "leaf co", "Acme Tea", "", 7, "x".repeat(81), "Steep"], "acme tea ")).toEqual(["Leaf Co", "Steep"]);
  });

  it("sends only the brand values that are there", () => {
    expect(draftBrandBody({ name: "Acme Tea", website: "", audience: "office managers", voice: "  " })).toEqual({ name: "Acme Tea", audience: "office managers" });
  });
});

describe("a drafting run", () => {
  const answer = (questions: string[], competitors: string[] = []): DraftedQuestions => ({ questions: questions.map((text) => ({ text })), competitors });

  it("fails as a drafting failure when every question is too short", async () => {
    vi.spyOn(visibilityCommands, "draft").mockResolvedValue(answer(["Tea?", "Why"]));
    expect(await new Drafter().draft("p1", { name: "Acme Tea" }, CLAUDE)).toEqual({ kind: "failed", why: "Claude answered with an error." });
  });

  it("drops an answer that arrives after a newer draft started or drafting was skipped", async () => {
    let release: (value: DraftedQuestions) => void = () => {};
    vi.spyOn(visibilityCommands, "draft")
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
      .mockResolvedValueOnce(answer(["Which tea is best for an office?"], ["Leaf Co"]));
    const drafter = new Drafter();
    const first = drafter.draft("p1", { name: "Acme Tea" }, CLAUDE);
    const second = await drafter.draft("p1", { name: "Acme Tea" }, CLAUDE);
    release(answer(["An older draft's question?"]));
    expect(await first).toEqual({ kind: "dropped" });
    expect(second).toMatchObject({ kind: "drafted", questions: [{ text: "Which tea is best for an office?" }], competitors: ["Leaf Co"] });

    vi.spyOn(visibilityCommands, "draft").mockResolvedValueOnce(answer(["Which tea is best for an office?"]));
    const skipped = drafter.draft("p1", { name: "Acme Tea" }, CLAUDE);
    drafter.cancel();
    expect(await skipped).toEqual({ kind: "dropped" });
  });

  it.each<[string, unknown, string]>([
    ["by its reason", { code: "draft_failed", message: "x", details: { reason: "timeout" } }, "Claude didn’t answer in time."],
    ["a rejected key", { code: "key_rejected", message: "x" }, "The Anthropic key was rejected."],
    ["an expired sign-in", { code: "x", message: "x", details: { reason: "signed_out" } }, "Your Anthropic key expired."],
    ["a usage limit", { code: "limit_reached", message: "x" }, "Claude reached its usage limit."],
    ["unreachable", { code: "unreachable", message: "x" }, "Claude couldn’t be reached."],
    ["no provider", { code: "no_provider", message: "x" }, "No AI provider for Claude is set up on this computer."],
    ["no sidecar", { code: "no_sidecar", message: "x" }, "The pellora agent isn’t available in this build."],
    ["anything else", new Error("boom"), "Claude answered with an error."],
  ])("says a failure %s", (_, error, text) => {
    expect(draftFailureText(error, CLAUDE)).toBe(text);
  });
});
