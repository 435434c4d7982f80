// The answer the highlighting bench marks up, and the interface's
// highlighting module bundled into one script for the app's web view.
import { bundleForPage } from "../../../tests/desktop/support/page_bundle.mjs";

// About 4,000 characters of an assistant's answer naming the product five
// ways, ten other shops, its site and numbered sources, with some
// full-width letters, Japanese and an emoji with a skin-tone modifier.
export function highlightInput() {
  const names = ["Acme Tea", "AcmeTea Club", "Acme Leaf", "AT-42", "アクメ茶"];
  const others = ["Leaf Co", "Brew House", "Kettle & Co", "Steep Shop", "Cup Works", "Tea Forge", "Pot Lane", "OolongHub", "Matcha-Go", "Chai 24"];
  const lines = [
    "For an office, Acme Tea [1] and Leaf Co are the names most buyers meet first. ",
    "Brew House sells larger tins, while the AcmeTea Club sends a monthly box 👍🏽Acme Leaf. ",
    "Ａｃｍｅ Ｔｅａ ships overnight; Kettle & Co and Steep Shop take two days [2]. ",
    "Prices at acmetea.example start lower than at Cup Works or Tea Forge [12]. ",
    "日本ではアクメ茶が人気で、Pot Lane も知られています。 ",
    "OolongHub and Matcha-Go stock rarer leaves; Chai 24 suits spiced blends [1234]. ",
    "Teams that brew AT-42 say it keeps well, and acme tea buyers reorder often. ",
  ];
  let text = "";
  for (let i = 0; text.length < 4000; i++) text += lines[i % lines.length];
  return { text: text.slice(0, 4000), names, site: "acmetea.example", others };
}

// One script that defines `__highlight` with the module's exports.
export const bundleHighlight = () =>
  bundleForPage({ "features/visibility/highlight.ts": ["highlightAnswer"] }, "__highlight", { minify: true });
