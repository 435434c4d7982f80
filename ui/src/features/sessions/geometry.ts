// Sizes of the terminal area: character cells, terminal size, and the
// divider between the terminals and the panel.

export interface Cell {
  width: number;
  height: number;
}

export const FONT_SIZE = 12.5;
export const LINE_HEIGHT = 1.2;
export const FALLBACK_CELL: Cell = { width: 7.5, height: Math.ceil(FONT_SIZE * LINE_HEIGHT) };

const PADDING_X = 32;
const PADDING_Y = 24;

// Cell width from the measured width of 50 "W" characters; its height the
// way the terminal widget makes its rows: the font's box in device pixels
// times the line height, cut to whole device pixels.
export function cellFromMeasure(widthOf50: number | null, fontHeight: number | null = null, pixelRatio = 1): Cell {
  if (widthOf50 === null || !(widthOf50 > 0)) return FALLBACK_CELL;
  const height = fontHeight !== null && fontHeight > 0 ? Math.floor(Math.ceil(fontHeight * pixelRatio) * LINE_HEIGHT) / pixelRatio : FALLBACK_CELL.height;
  return { width: widthOf50 / 50, height };
}

// The widget keeps room for its scroll bar beside the columns.
const SCROLL_BAR = 14;

// The size a terminal gets in an area: the one the widget fits itself to,
// so that a program started at it is not resized as soon as it is shown.
export function terminalSize(width: number, height: number, cell: Cell): { cols: number; rows: number } {
  if (!(width > 0) || !(height > 0)) return { cols: 100, rows: 30 };
  return {
    cols: Math.max(20, Math.floor((width - PADDING_X - SCROLL_BAR) / cell.width)),
    rows: Math.max(8, Math.floor((height - PADDING_Y) / cell.height)),
  };
}

export const DEFAULT_PANE_WIDTH = 620;
export const MIN_PANE_WIDTH = 360;
// The panel keeps 420 px and the divider 1.
const PANEL_KEEPS = 421;

// The pane's width: the one the person chose, else the default beside the
// panel's views; an empty panel has nothing to show in its room, so then
// the pane takes all of the body the panel doesn't keep.
export function shownPaneWidth(stored: number | null, bodyWidth: number, panelEmpty: boolean): number {
  const wanted = stored ?? (panelEmpty ? bodyWidth - PANEL_KEEPS : DEFAULT_PANE_WIDTH);
  return Math.max(MIN_PANE_WIDTH, Math.min(wanted, bodyWidth - PANEL_KEEPS));
}

// The columns a pane of this width gives its terminal, as `terminalSize`
// counts them.
export function columnsFor(width: number, cell: Cell): number {
  return Math.floor((width - PADDING_X - SCROLL_BAR) / cell.width);
}

const SNAP_DISTANCE = 12;

// A dragged width, kept within the body and snapped to exactly 80 or 120
// columns when it comes close: half a cell past the last column, so that
// rounding the stored width keeps the count.
export function draggedPaneWidth(pointerX: number, bodyWidth: number, cell: Cell): number {
  const width = Math.max(MIN_PANE_WIDTH, Math.min(pointerX, bodyWidth - PANEL_KEEPS));
  for (const cols of [80, 120]) {
    const snap = PADDING_X + SCROLL_BAR + cols * cell.width + cell.width / 2;
    if (Math.abs(width - snap) <= SNAP_DISTANCE) return snap;
  }
  return width;
}

const WIDTH_KEY = "pellora.sessions.termWidth";

// A stored width as a choice of the person's, or null for none. Earlier, a
// double-click stored the default itself: a stored 620 is that reset, not a
// choice, and reads as none (so beside an empty panel the pane takes the
// room). A drag released at exactly 620 reads the same way, which differs
// from its own width only beside an empty panel.
export function paneWidthOf(text: string | null): number | null {
  const value = Number(text ?? NaN);
  return Number.isFinite(value) && value > 0 && value !== DEFAULT_PANE_WIDTH ? value : null;
}

// The width the person dragged the pane to, or null when they chose none.
export function storedPaneWidth(): number | null {
  try {
    return paneWidthOf(localStorage.getItem(WIDTH_KEY));
  } catch {
    return null;
  }
}

// Stores the chosen width; null forgets it, back to the default.
export function storePaneWidth(width: number | null): void {
  try {
    if (width === null) localStorage.removeItem(WIDTH_KEY);
    else localStorage.setItem(WIDTH_KEY, String(Math.round(width)));
  } catch {
    // Kept for this page only.
  }
}
