// Terminal colours taken from the interface's theme, so light and dark
// follow the page.
import type { ITheme } from "@xterm/xterm";

export function terminalTheme(): ITheme {
  const style = getComputedStyle(document.documentElement);
  const colour = (name: string) => style.getPropertyValue(`--color-${name}`).trim() || undefined;
  return {
    background: colour("surface"),
    foreground: colour("text"),
    cursor: colour("text"),
    cursorAccent: colour("surface"),
    selectionBackground: colour("accent-line"),
    selectionInactiveBackground: colour("hover"),
    black: colour("text"),
    brightBlack: colour("faint"),
    white: colour("muted"),
    brightWhite: colour("text"),
    red: colour("bad"),
    brightRed: colour("bad"),
    green: colour("accent"),
    brightGreen: colour("accent-strong"),
    yellow: colour("warn"),
    brightYellow: colour("warn"),
    blue: colour("info"),
    brightBlue: colour("info"),
  };
}
