// In runs driven by WebDriver, what each terminal view has written (byte
// count, running checksum, time of the last write callback), so a benchmark
// can check the bytes end to end without reading the screen, and a way to
// write into the same widget directly, to compare with.
import { bridge } from "../../../api/ipc";
import type { WidgetWrite } from "./write-queue";

export interface WrittenBytes {
  bytes: number;
  checksum: number;
  lastWrittenAt: number;
  // Writes straight into the widget; settles at its write callback.
  writeDirectly: (data: Uint8Array) => Promise<void>;
}

declare global {
  interface Window {
    __pelloraTerminalBytes?: Record<string, WrittenBytes>;
  }
}

// FNV-1a's mixing step taken over little-endian 32-bit words instead of
// bytes: a quarter of the steps, so the record costs the page next to
// nothing beside the widget's own parsing. The 1–3 bytes past the last
// whole word are kept apart and mixed in, zero-padded, only for the value.
export interface Checksum {
  words: number;
  tail: number;
  tailBytes: number;
}

export const CHECKSUM_START: Checksum = { words: 0x811c9dc5, tail: 0, tailBytes: 0 };

const FNV_PRIME = 0x01000193;
const mix = (hash: number, word: number) => Math.imul(hash ^ word, FNV_PRIME) >>> 0;

export function addToChecksum(sum: Checksum, data: Uint8Array): Checksum {
  let { words, tail, tailBytes } = sum;
  let i = 0;
  while (tailBytes > 0 && i < data.length) {
    tail |= data[i++]! << (8 * tailBytes++);
    if (tailBytes === 4) {
      words = mix(words, tail);
      tail = tailBytes = 0;
    }
  }
  const end = i + ((data.length - i) & ~3);
  // The hash is kept a signed 32-bit integer through the loop: as an
  // unsigned one it would leave the engine's integer range and turn every
  // step into floating-point work.
  let hash = words | 0;
  if ((data.byteOffset + i) % 4 === 0) {
    const whole = new Int32Array(data.buffer, data.byteOffset + i, (end - i) / 4);
    for (let k = 0; k < whole.length; k++) hash = Math.imul(hash ^ whole[k]!, FNV_PRIME);
  } else {
    for (let k = i; k < end; k += 4) hash = Math.imul(hash ^ (data[k]! | (data[k + 1]! << 8) | (data[k + 2]! << 16) | (data[k + 3]! << 24)), FNV_PRIME);
  }
  words = hash >>> 0;
  for (i = end; i < data.length; i++) tail |= data[i]! << (8 * tailBytes++);
  return { words, tail, tailBytes };
}

export const checksumValue = (sum: Checksum) => (sum.tailBytes > 0 ? mix(sum.words, sum.tail) : sum.words);

// Answers the widget's write, recording what goes through it in automation
// runs and unchanged in all others.
export function recordWrites(key: string, write: WidgetWrite): WidgetWrite {
  if (bridge()?.automation !== true) return write;
  const all = (window.__pelloraTerminalBytes ??= {});
  const writeDirectly = (data: Uint8Array) => new Promise<void>((resolve) => write(data, resolve));
  const entry: WrittenBytes = (all[key] = { bytes: 0, checksum: checksumValue(CHECKSUM_START), lastWrittenAt: 0, writeDirectly });
  let sum = CHECKSUM_START;
  return (data, done) => {
    entry.bytes += data.length;
    sum = addToChecksum(sum, data);
    entry.checksum = checksumValue(sum);
    write(data, () => {
      entry.lastWrittenAt = Date.now();
      done();
    });
  };
}
