// The terminal's font and its character cell, measured once the font has
// loaded.
import { cellFromMeasure, FALLBACK_CELL, FONT_SIZE, type Cell } from "../geometry";

export function terminalFontFamily(): string {
  const family = getComputedStyle(document.documentElement).getPropertyValue("--font-mono").trim();
  return family || "monospace";
}

let loaded: Promise<Cell> | null = null;

function measure(family: string): Cell {
  const context = document.createElement("canvas").getContext("2d");
  if (!context) return FALLBACK_CELL;
  context.font = `${FONT_SIZE}px ${family}`;
  const glyph = context.measureText("W");
  return cellFromMeasure(context.measureText("W".repeat(50)).width, glyph.fontBoundingBoxAscent + glyph.fontBoundingBoxDescent, window.devicePixelRatio || 1);
}

// Resolves once the font is there, to the cell it draws.
export function terminalCell(): Promise<Cell> {
  if (!loaded) {
    const family = terminalFontFamily();
    loaded = document.fonts
      .load(`${FONT_SIZE}px ${family}`)
      .catch(() => [])
      .then(() => measure(family));
  }
  return loaded;
}
