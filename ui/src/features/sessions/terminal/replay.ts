// A saved copy of a terminal's output, cut where the terminal changed size:
// programs lay out what they print for the size they were told, so the copy
// reads as the screen did only when each piece is written at its own size.
import type { ScreenSize } from "../types";

export interface ReplayPiece {
  size: { cols: number; rows: number } | null;
  data: Uint8Array;
}

export function replayPieces(data: Uint8Array, sizes: readonly ScreenSize[] | undefined): ReplayPiece[] {
  const usable = (sizes ?? []).filter((size) => size.cols > 0 && size.rows > 0 && size.at >= 0 && size.at <= data.length);
  if (usable.length === 0) return data.length > 0 ? [{ size: null, data }] : [];
  const pieces: ReplayPiece[] = [];
  // Output before the first recorded size has no size of its own.
  if (usable[0]!.at > 0) pieces.push({ size: null, data: data.subarray(0, usable[0]!.at) });
  usable.forEach((size, i) => {
    const end = Math.max(size.at, usable[i + 1]?.at ?? data.length);
    pieces.push({ size: { cols: size.cols, rows: size.rows }, data: data.subarray(size.at, end) });
  });
  return pieces;
}
