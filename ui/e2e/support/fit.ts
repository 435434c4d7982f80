// Measures whether text stays inside the boxes that hold it: clipped
// elements whose content is wider than they are, and elements whose box runs
// past the card or cell around them.
import type { Locator, Page } from "playwright-core";
import { appearIn, showIn } from "./browser";

// Elements under `root` that clip (overflow other than visible) and whose
// content is wider than their box: a cut word or an ellipsis; with `down`,
// also those whose lines run past their foot (a text clamped to its lines).
// Text kept only for screen readers is left out.
export function clippedTexts(root: Locator, { down = false } = {}): Promise<string[]> {
  return root.evaluate((top, down) => {
    const found: string[] = [];
    const clips = (overflow: string) => overflow !== "visible" && overflow !== "auto" && overflow !== "scroll";
    for (const el of [top, ...Array.from(top.querySelectorAll<HTMLElement>("*"))]) {
      if (!(el instanceof HTMLElement) || el.getClientRects().length === 0 || el.closest(".sr-only")) continue;
      const style = getComputedStyle(el);
      const across = clips(style.overflowX) && el.scrollWidth > el.clientWidth + 1;
      const below = down && clips(style.overflowY) && el.scrollHeight > el.clientHeight + 1;
      if (across || below) found.push((el.textContent ?? "").trim().slice(0, 80));
    }
    return found;
  }, down);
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

// Once nothing on the page is on its way anywhere (endless spinners aside):
// a page giving way to a side sheet slides its edge for a few hundred
// milliseconds after the window or the sheets change, and what it holds is
// laid out for its final width only then.
// Two frames first: a change made by the last resize or render has started
// its transition by then.
export async function settled(page: Page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
}

// Runs `check` at each window width, in the light and dark appearance and
// in English and Vietnamese, once the page has settled in each; `where`
// names the combination for the check's messages.
export async function inEveryLook(page: Page, widths: number[], check: (where: string) => Promise<void>) {
  for (const width of widths)
    for (const scheme of ["light", "dark"] as const)
      for (const language of ["en", "vi"] as const) {
        await page.setViewportSize({ width, height: page.viewportSize()?.height ?? 800 });
        await appearIn(page, scheme);
        await showIn(page, language);
        await settled(page);
        await check(`${language} ${scheme} at ${width}`);
      }
}
