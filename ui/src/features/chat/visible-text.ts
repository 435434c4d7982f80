// Text an agent chose, on a card the person decides by. Characters that
// change how the rest reads without showing themselves (direction overrides
// and isolates, zero-width and other invisible format characters, control
// characters but tab and line feed) are drawn as their code point, so that
// what the card shows is what will run: "rm -rf ~ #\u202Etxt.gnp" would
// otherwise read as a harmless comment.
const HIDDEN =
  /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180B-\u180F\u200B-\u200F\u2028-\u202E\u2060-\u206F\u3164\uFE00-\uFE0F\uFEFF\uFFA0\uFFF9-\uFFFB\u{E0000}-\u{E007F}\u{E0100}-\u{E01EF}]/gu;

export function visibleText(text: string): string {
  return text.replace(HIDDEN, (c) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}⟩`);
}
