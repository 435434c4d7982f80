// Text an agent chose, on a card the person decides by. Characters that
// change how the rest reads without showing themselves are drawn as their
// code point, so that what the card shows is what will run: "rm -rf ~
// #\u202Etxt.gnp" would otherwise read as a harmless comment. Which they
// are comes from the Unicode data the engine carries, not from a list of
// ours: controls but tab and line feed (Cc), every format character (Cf:
// direction marks, zero-width characters, number signs, hieroglyph and
// musical format controls, tags), unassigned (Cn) and private-use (Co) code
// points, lone surrogates (Cs), line and paragraph separators, spaces other
// than the plain one (they don't split words for the shell), and what
// Unicode says to draw as nothing (Default_Ignorable_Code_Point: variation
// selectors, fillers). The blank braille pattern is drawn as nothing too.
const HIDDEN =
  /(?![\t\n])[\p{Cc}\p{Cf}\p{Cn}\p{Co}\p{Cs}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800]|(?! )\p{Zs}/gu;

export function visibleText(text: string): string {
  return text.replace(HIDDEN, (c) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}⟩`);
}
