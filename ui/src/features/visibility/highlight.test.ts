import { describe, expect, it } from "vitest";
import { defaultNames, highlightAnswer, namePatterns, normalisedView } from "./highlight";
import { HIGHLIGHT_CASES } from "./highlight-cases";

describe("highlightAnswer", () => {
  it.each(HIGHLIGHT_CASES.map((c) => [c.name, c] as const))("splits %s", (_name, c) => {
    const pieces = highlightAnswer(c.text, c.names, c.site ?? "", c.others ?? []);
    expect(pieces).toEqual(c.pieces);
    expect(pieces.map((p) => p.text).join("")).toBe(c.text);
  });

  it("gives the text back whatever the names", () => {
    const texts = ["ｶﾀｶﾅ Pellora ①②", "e\u0301Pellora\u0301", "🇻🇳Pellora🏳️‍🌈", "\ud800Pellora", "[1][22][333][4444]"];
    const names = [["Pellora"], ["e"], ["ﾀ"], ["1"], ["a|b", "(", "[1]"]];
    for (const text of texts) {
      for (const n of names) expect(highlightAnswer(text, n, "pellora", ["Pellora"]).map((p) => p.text).join("")).toBe(text);
    }
  });
});

describe("namePatterns", () => {
  it.each([
    ["Acme Cloud", [{ source: "Acme(?:\\s+|[\\-\\u2010\\u2011])?Cloud", flags: "giu" }]],
    ["PayPal", [{ source: "PayPal", flags: "giu" }, { source: "Pay(?:\\s+|[\\-\\u2010\\u2011])Pal", flags: "gu" }]],
    ["Pellora", [{ source: "Pellora", flags: "gu" }]],
    ["Café", [{ source: "Café", flags: "gu" }]],
    ["acme.io", [{ source: "acme\\.io", flags: "giu" }]],
    ["C++ (beta)", [{ source: "C\\+\\+(?:\\s+|[\\-\\u2010\\u2011])?\\(beta\\)", flags: "giu" }]],
    ["  ", []],
  ])("%s", (name, patterns) => expect(namePatterns(name)).toEqual(patterns));
});

describe("normalisedView", () => {
  it("maps normalised offsets back to whole characters", () => {
    const view = normalisedView("a①ﬁb");
    expect(view.text).toBe("a1fib");
    expect([0, 1, 2, 3, 4, 5].map(view.start)).toEqual([0, 1, 2, 2, 3, 4]);
    expect([0, 1, 2, 3, 4, 5].map(view.end)).toEqual([0, 1, 2, 3, 3, 4]);
  });
});

describe("defaultNames", () => {
  it.each([
    ["Acme", "https://www.acme.com/", ["Acme", "acme.com"]],
    ["  acme.com ", "https://acme.com", ["acme.com"]],
    ["", "not an address", []],
  ])("%s and %s", (product, website, names) => expect(defaultNames(product, website)).toEqual(names));
});
