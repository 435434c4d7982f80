// Measures whether text stays inside the boxes that hold it: clipped
// elements whose content is wider than they are, and elements whose box runs
// past the card or cell around them.
import type { Locator } from "playwright-core";

// Elements under `root` that clip (overflow other than visible) and whose
// content is wider than their box: a cut word or an ellipsis. Text kept only
// for screen readers is left out.
export function clippedTexts(root: Locator): Promise<string[]> {
  return root.evaluate((top) => {
    const found: string[] = [];
    for (const el of [top, ...Array.from(top.querySelectorAll<HTMLElement>("*"))]) {
      if (!(el instanceof HTMLElement) || el.getClientRects().length === 0 || el.closest(".sr-only")) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === "visible" || style.overflowX === "auto" || style.overflowX === "scroll") continue;
      if (el.scrollWidth > el.clientWidth + 1) found.push((el.textContent ?? "").trim().slice(0, 80));
    }
    return found;
  });
}

// Elements under each of `cards` whose box runs out of that card.
export function outsideTheirCard(cards: Locator): Promise<string[]> {
  return cards.evaluateAll((all) =>
    all.flatMap((card) => {
      const box = card.getBoundingClientRect();
      return Array.from(card.querySelectorAll<HTMLElement>("*"))
        .filter((el) => {
          if (el.closest(".sr-only") || el.getClientRects().length === 0) return false;
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
        })
        .map((el) => (el.textContent ?? "").trim().slice(0, 80));
    }),
  );
}

// How many lines a block of text takes.
export const lineCount = (text: Locator) =>
  text.evaluate((el) => {
    const style = getComputedStyle(el);
    const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
    return Math.round(el.getBoundingClientRect().height / line);
  });

// Whether a scrolling box holds more than it shows across: a table frame
// wider inside than out.
export const scrollsSideways = (box: Locator) => box.evaluate((el) => el.scrollWidth > el.clientWidth);

// How far an element stands inside another on its left and right, in px
// (negative when it runs out).
export async function insetWithin(inner: Locator, outer: Locator): Promise<{ left: number; right: number }> {
  const a = (await inner.boundingBox())!;
  const b = (await outer.boundingBox())!;
  return { left: Math.round(a.x - b.x), right: Math.round(b.x + b.width - (a.x + a.width)) };
}
