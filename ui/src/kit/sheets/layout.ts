// Widths of the side-sheet stack on wide windows and which panels stay
// unfolded when the stack is wider than the window.
export const STRIP = 44;
export const GAP = 8;
export const FREE = 32;

export type WidthStep = 0 | 1 | 2;

export function panelWidth(base: number, step: WidthStep, count: number, windowWidth: number): number {
  const room = windowWidth - FREE;
  if (step === 0) return Math.min(base, room);
  if (step === 1) return Math.min(base + 280, 1000, room);
  return Math.min(Math.max(windowWidth - FREE - (count - 1) * 52, base), room);
}

// The indexes of the unfolded panels, given each panel's width (main panel
// first): the top one always, then from the top down whoever still fits.
// Older panels also leave `reserve` pixels of the window to the page behind
// them (the workspace's navigation), so that a deep stack steps back into
// strips instead of leaving the page a sliver; the top panel may still take
// that room, as the person asked for it.
export function unfoldedPanels(widths: readonly number[], windowWidth: number, reserve = 0): Set<number> {
  const open = new Set<number>();
  const n = widths.length;
  if (n === 0) return open;
  let rest = windowWidth - FREE - reserve - (n * STRIP + (n - 1) * GAP);
  open.add(n - 1);
  rest -= widths[n - 1]! - STRIP;
  if (rest < 0) return open;
  for (let i = n - 2; i >= 0; i--) {
    const extra = widths[i]! - STRIP;
    if (extra <= rest) {
      open.add(i);
      rest -= extra;
    }
  }
  return open;
}

// Where a drag of the narrow-window sheet settles.
export function settleSheet(startHeight: number, movedDown: number, velocity: number, windowHeight: number): "close" | "large" | "medium" {
  const height = startHeight - movedDown;
  if (velocity > 0.5 || height < windowHeight / 2) return "close";
  if (velocity < -0.5 || height >= 0.77 * windowHeight) return "large";
  return "medium";
}

export function dragHeight(startHeight: number, movedDown: number, windowHeight: number): number {
  const target = startHeight - movedDown;
  const large = 0.94 * windowHeight;
  if (target > large) return large + (target - large) * 0.15;
  if (target < 80) return Math.max(0, 80 - (80 - target) * 0.1);
  return target;
}

// A panel and every panel opened from it, or from those (entries in opening order).
export function descendants(entries: readonly { id: string; parentId?: string }[], id: string): Set<string> {
  const out = new Set([id]);
  for (const entry of entries) if (entry.parentId !== undefined && out.has(entry.parentId)) out.add(entry.id);
  return out;
}
