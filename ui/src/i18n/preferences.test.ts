import { beforeEach, describe, expect, it } from "vitest";
import { i18n } from "./i18n";
import { activateLanguage, readLanguage, systemLanguage } from "./language";
import { readAppearance } from "./appearance";

describe("preferences", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["fr", "system"],
    ["vi", "vi"],
    ["en", "en"],
    ["system", "system"],
    [null, "system"],
  ])("a stored language %j reads as %j", async (stored, expected) => {
    if (stored !== null) localStorage.setItem("language", stored);
    expect(await readLanguage()).toBe(expected);
  });

  it.each([
    ["dark", "dark"],
    ["system", "system"],
    ["Dark", "light"],
    [null, "light"],
  ])("a stored appearance %j reads as %j", async (stored, expected) => {
    if (stored !== null) localStorage.setItem("appearance", stored);
    expect(await readAppearance()).toBe(expected);
  });

  it.each([
    [["vi-VN", "en-US"], "vi"],
    [["VI"], "vi"],
    [["", "vi"], "vi"],
    [["en-VN", "vi"], "en"],
    [["vie"], "en"],
    [[], "en"],
  ])("system language of %j is %s", (tags, expected) => {
    expect(systemLanguage(tags)).toBe(expected);
  });
});

describe("activating a language", () => {
  it("lets the later of two quick changes win", async () => {
    i18n.activate("en");
    const vi = activateLanguage("vi");
    const en = activateLanguage("en");
    expect(await en).toBe(true);
    expect(await vi).toBe(false);
    expect(i18n.locale).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(await activateLanguage("vi")).toBe(true);
    expect(i18n.locale).toBe("vi");
    expect(document.documentElement.lang).toBe("vi");
    i18n.activate("en");
  });
});
