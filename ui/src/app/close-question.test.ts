import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../i18n/i18n";
import { closeQuestion } from "./close-question";

beforeAll(() => i18n.activate("en"));

describe("closeQuestion", () => {
  const held = (event: Event) => event.preventDefault();
  afterEach(() => removeEventListener("beforeunload", held));

  it("asks only while something guards leaving the page", () => {
    expect(closeQuestion()).toBe("");
    addEventListener("beforeunload", held);
    expect(JSON.parse(closeQuestion())).toEqual({
      title: "Close Pellora?",
      text: "Something you started here isn’t finished or saved yet. Closing the window loses it.",
      stay: "Keep editing",
      leave: "Close anyway",
    });
    removeEventListener("beforeunload", held);
    expect(closeQuestion()).toBe("");
  });
});
