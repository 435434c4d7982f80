// Byte buffers handed out again once their holder gives them back. On this
// engine a fresh buffer of a few hundred kilobytes costs more than decoding
// the bytes into it (new memory is mapped and faulted in page by page), and
// terminal output arrives as one such buffer per event.
export class ReusedBuffers {
  private readonly free: ArrayBuffer[] = [];

  // `keep`: how many given-back buffers wait for reuse at most. The view
  // keeps up with its output but for a few pieces in flight, so a few do.
  constructor(private readonly keep = 4) {}

  // A view of `length` bytes over a buffer nobody else holds.
  take(length: number): Uint8Array {
    let best = -1;
    for (let i = 0; i < this.free.length; i++) {
      const size = this.free[i]!.byteLength;
      if (size >= length && (best < 0 || size < this.free[best]!.byteLength)) best = i;
    }
    const buffer = best >= 0 ? this.free.splice(best, 1)[0]! : new ArrayBuffer(roundedUp(length));
    return new Uint8Array(buffer, 0, length);
  }

  // The view's buffer, no longer read by anyone.
  give(view: Uint8Array): void {
    const buffer = view.buffer;
    if (!(buffer instanceof ArrayBuffer) || this.free.includes(buffer)) return;
    this.free.push(buffer);
    // The smallest go first: they fit the fewest pieces.
    if (this.free.length > this.keep) {
      this.free.sort((a, b) => a.byteLength - b.byteLength);
      this.free.shift();
    }
  }
}

// Sizes in powers of two from 64 KiB, so that pieces of similar sizes
// share buffers.
function roundedUp(length: number): number {
  let size = 64 * 1024;
  while (size < length) size *= 2;
  return size;
}
