// Output the scrollback already held is never shown twice: a chunk is
// written only from the high-water mark on.
import type { PtyChunk } from "./event-hub";

export function pastMark(chunk: PtyChunk, mark: number): Uint8Array | null {
  const end = chunk.at + chunk.data.length;
  if (end <= mark) return null;
  if (chunk.at >= mark) return chunk.data;
  return chunk.data.subarray(mark - chunk.at);
}
