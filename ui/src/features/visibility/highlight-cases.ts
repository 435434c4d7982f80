// Answers and the pieces they must split into, shared by the unit tests and
// the check that runs them inside the desktop's own web engine, whose
// segmenter and Unicode tables differ from Node's.
import type { Piece } from "./highlight";

export interface HighlightCase {
  name: string;
  text: string;
  names: string[];
  site?: string;
  others?: string[];
  pieces: Piece[];
}

const self = (text: string): Piece => ({ kind: "self", text });
const other = (text: string): Piece => ({ kind: "other", text });
const cite = (text: string): Piece => ({ kind: "cite", text });
const plain = (text: string): Piece => ({ kind: "text", text });

export const HIGHLIGHT_CASES: HighlightCase[] = [
  { name: "a full-width name", text: "Try Ｐｅｌｌｏｒａ today", names: ["Pellora"], pieces: [plain("Try "), self("Ｐｅｌｌｏｒａ"), plain(" today")] },
  { name: "a ligature inside the name", text: "Wiﬁ maps", names: ["Wifi"], pieces: [self("Wiﬁ"), plain(" maps")] },
  { name: "the start of a longer word", text: "Pellorama is another app", names: ["Pellora"], pieces: [plain("Pellorama is another app")] },
  { name: "a name before a full stop", text: "Use Pellora.", names: ["Pellora"], pieces: [plain("Use "), self("Pellora"), plain(".")] },
  { name: "a name before a closing bracket", text: "(see Pellora)", names: ["Pellora"], pieces: [plain("(see "), self("Pellora"), plain(")")] },
  { name: "Japanese around the name", text: "おすすめはPelloraです", names: ["Pellora"], pieces: [plain("おすすめは"), self("Pellora"), plain("です")] },
  { name: "Thai around the name", text: "แนะนำPelloraครับ", names: ["Pellora"], pieces: [plain("แนะนำ"), self("Pellora"), plain("ครับ")] },
  { name: "a name in Han script inside Chinese", text: "我推荐佩洛拉工具", names: ["佩洛拉"], pieces: [plain("我推荐"), self("佩洛拉"), plain("工具")] },
  { name: "a plain word in capitals", text: "PELLORA and Pellora", names: ["Pellora"], pieces: [plain("PELLORA and "), self("Pellora")] },
  { name: "a name with a digit in any case", text: "ACME2 wins", names: ["Acme2"], pieces: [self("ACME2"), plain(" wins")] },
  { name: "an emoji with a skin tone before the name", text: "👍🏽Pellora rocks", names: ["Pellora"], pieces: [plain("👍🏽"), self("Pellora"), plain(" rocks")] },
  { name: "a longer name over a shorter one", text: "Acme Cloud is fast", names: ["Acme", "Acme Cloud"], pieces: [self("Acme Cloud"), plain(" is fast")] },
  { name: "the product over another product of the same span", text: "Acme or Bolt", names: ["Acme"], others: ["Acme", "Bolt"], pieces: [self("Acme"), plain(" or "), other("Bolt")] },
  { name: "citation markers", text: "Fast [2] and [12], not [1234]", names: [], pieces: [plain("Fast "), cite("[2]"), plain(" and "), cite("[12]"), plain(", not [1234]")] },
  {
    name: "two words written together, hyphenated or spaced",
    text: "AcmeCloud, acme-cloud, ACME\u2011CLOUD and Acme   Cloud",
    names: ["Acme Cloud"],
    pieces: [self("AcmeCloud"), plain(", "), self("acme-cloud"), plain(", "), self("ACME\u2011CLOUD"), plain(" and "), self("Acme   Cloud")],
  },
  { name: "a camel-case name split with its capitals", text: "PayPal, paypal, Pay Pal, pay pal", names: ["PayPal"], pieces: [self("PayPal"), plain(", "), self("paypal"), plain(", "), self("Pay Pal"), plain(", pay pal")] },
  { name: "the site in any case", text: "See WWW.ACME.COM/pricing", names: [], site: "acme.com", pieces: [plain("See WWW."), self("ACME.COM"), plain("/pricing")] },
  { name: "a name only of separators", text: "a - b", names: [" - "], pieces: [plain("a - b")] },
  { name: "an empty answer", text: "", names: ["Pellora"], pieces: [] },
];
